// Key geometry of the device screen: screen sizes and, per key type, the key
// size, pitch, inset and grid origin on the normal and the wide screen.
#pragma once

namespace lt {

class Device;

constexpr int SCREEN_WIDTH_NORMAL = 640;
constexpr int SCREEN_WIDTH_WIDE = 800;
constexpr int SCREEN_HEIGHT = 480;
constexpr int KEYTYPES = 9;

struct KeyGeometry {
    int inset_x, inset_y;
    int width, height;
    int col_pitch, row_pitch;
    int x0, y0;
};

// Geometry of key type 0..8; `top` replaces y0 for the page types (1..4).
KeyGeometry key_geometry(int type, bool wide, int top = -1);

// The current screen width: 800 when the WideScreen setting is on.
int screen_width(const Device& dev);
bool wide_screen(const Device& dev);

// Top of the page grid: 100 below the message window, 4 for a type-1 grid
// of five rows (page mode 0, or a menu open).
int grid_top(const Device& dev, int type, bool menu_open);

}  // namespace lt
