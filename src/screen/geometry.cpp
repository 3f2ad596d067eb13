/*
 * Holds one row of key measurements per key type and hands out its normal or wide values as a
 * KeyGeometry. The screen width follows the device's WideScreen setting, and the grid top follows
 * the page status.
 */
#include "screen/geometry.h"

#include "core/device.h"

namespace lt {

namespace {
struct Row {
    int inset_x, inset_x_wide, inset_y;
    int width, width_wide, height;
    int pitch, pitch_wide, row_pitch;
    int x0, y0;
};
// Each row gives x inset, width and column pitch for the normal and the wide screen, then y inset,
// height, row pitch and origin. For example, type 2 on the wide screen is 195 wide at a pitch of
// 200.
constexpr Row kTypes[KEYTYPES] = {
    {3, 4, 12, 60, 75, 44, 70, 87, 73, 4, 114},     // 0 menu key
    {0, 0, 0, 75, 95, 83, 80, 100, 95, 1, 100},     // 1 page key, 8 x 4
    {0, 0, 0, 156, 195, 179, 160, 200, 190, 1, 100},  // 2 page key, 4 x 2
    {0, 0, 0, 124, 155, 115, 128, 160, 127, 1, 100},  // 3 page key, 5 x 3
    {0, 0, 0, 316, 395, 179, 320, 400, 190, 1, 100},  // 4 page key, 2 x 2
    {3, 4, 12, 130, 163, 44, 70, 87, 73, 4, 114},   // 5 wide menu key
    {3, 4, 12, 60, 75, 44, 70, 87, 73, 4, 114},     // 6 menu key
    {0, 0, 0, 52, 65, 43, 70, 87, 73, 4, 114},      // 7 small key
    {3, 4, 12, 200, 250, 44, 70, 87, 73, 4, 114},   // 8 extra-wide menu key
};
}  // namespace

KeyGeometry key_geometry(int type, bool wide, int top) {
    if (type < 0 || type >= KEYTYPES) type = 1;
    const Row& r = kTypes[type];
    KeyGeometry g{wide ? r.inset_x_wide : r.inset_x, r.inset_y, wide ? r.width_wide : r.width, r.height,
                  wide ? r.pitch_wide : r.pitch, r.row_pitch, r.x0, r.y0};
    // Only the page types take the caller's top; a negative top keeps the row's own y0. An unknown
    // type has already become type 1.
    if (top >= 0 && type >= 1 && type <= 4) g.y0 = top;
    return g;
}

bool wide_screen(const Device& dev) { return dev.globals.WideScreen != 0; }

int screen_width(const Device& dev) { return wide_screen(dev) ? SCREEN_WIDTH_WIDE : SCREEN_WIDTH_NORMAL; }

int grid_top(const Device& dev, int type, bool menu_open) {
    if (type == 1 && (dev.status.SpCom == 0 || menu_open)) return 4;
    return 100;
}

}  // namespace lt
