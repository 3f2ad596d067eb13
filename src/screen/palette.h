// The device screen's fixed 256-colour palette. Every colour of the device is
// named by its index here; the same palette colours the run-length "TW"
// pictures of the icon libraries and the strip images.
#pragma once

#include <QList>
#include <QRgb>

#include <array>
#include <cstdint>

namespace lt {

constexpr int PALETTE_SIZE = 256;

// Indices with a fixed role on the screen.
constexpr int PAL_BLACK = 0;          // editor border, selected text
constexpr int PAL_VOLUME_OFF = 29;    // volume segment while speech is off
constexpr int PAL_VOLUME_ON = 227;    // volume segment while speech is on
constexpr int PAL_UNREADABLE = 245;   // fill of an icon whose pixels cannot be read
constexpr int PAL_BACKGROUND = 246;   // screen background, volume-bar trough
constexpr int PAL_OUTLINE = 252;      // key outline
constexpr int PAL_WHITE = 255;        // key body without colour, icon transparency key

// Key colours 0 to 30 (values above 30 count as 30).
constexpr int KEY_COLOURS = 31;

struct PaletteRgb {
    uint8_t r, g, b;
};

// The 256 entries: a 6 x 6 x 6 colour cube (levels 255, 204, 153, 102, 51, 0,
// red slowest) at 0 to 214, then ramps of ten levels for red, green, blue and
// grey at 215 to 254; index 0 is black, 245 is (240, 255, 255), 255 white.
const std::array<PaletteRgb, PALETTE_SIZE>& screen_palette();

// Opaque colour of an index (indices outside 0..255 are taken modulo 256).
QRgb palette_rgb(int index);

// The palette as a colour table for QImage::Format_Indexed8.
QList<QRgb> palette_color_table();

// The palette index whose colour is closest to (r, g, b), by a weighted
// distance that follows the eye's sensitivity (green most, blue least). An
// exact palette colour always maps to its own index.
int nearest_palette_index(int r, int g, int b);
inline int nearest_palette_index(QRgb c) { return nearest_palette_index(qRed(c), qGreen(c), qBlue(c)); }

// Fill colour (palette index) of key colour c; c above 30 counts as 30, below
// 0 as 0.
int key_fill_colour(int c);

}  // namespace lt
