/*
 * Builds the fixed 256-colour palette at compile time and answers lookups on it. It gives an
 * index's RGB, the whole table for indexed images, the nearest index to an RGB colour, and a key
 * colour's fill index from a 31-entry table.
 */
#include "screen/palette.h"

namespace lt {

namespace {

constexpr std::array<PaletteRgb, PALETTE_SIZE> make_palette() {
    std::array<PaletteRgb, PALETTE_SIZE> p{};
    constexpr uint8_t cube[6] = {255, 204, 153, 102, 51, 0};
    // Index i is (cube[i / 36], cube[(i / 6) % 6], cube[i % 6]), so 199 gives (0, 102, 204). Only
    // 215 entries are made; slot 215 starts the red ramp.
    for (int i = 0; i < 215; ++i)
        p[i] = {cube[i / 36], cube[(i / 6) % 6], cube[i % 6]};
    constexpr uint8_t ramp[10] = {238, 221, 187, 170, 136, 119, 85, 68, 34, 17};
    for (int k = 0; k < 10; ++k) {
        p[215 + k] = {ramp[k], 0, 0};
        p[225 + k] = {0, ramp[k], 0};
        p[235 + k] = {0, 0, ramp[k]};
        p[245 + k] = {ramp[k], ramp[k], ramp[k]};
    }
    // The cube would make index 0 white; black replaces it.
    p[0] = {0, 0, 0};
    p[245] = {240, 255, 255};
    p[255] = {255, 255, 255};
    return p;
}

constexpr std::array<PaletteRgb, PALETTE_SIZE> kPalette = make_palette();

constexpr std::array<uint8_t, KEY_COLOURS> kKeyFill = {
    255, 48, 15, 183, 78, 215, 3, 1, 6, 7, 9, 22, 31, 32, 36, 38,
    46, 50, 53, 60, 65, 100, 135, 203, 210, 212, 48, 15, 183, 78, 215};

}  // namespace

const std::array<PaletteRgb, PALETTE_SIZE>& screen_palette() { return kPalette; }

QRgb palette_rgb(int index) {
    const PaletteRgb& c = kPalette[static_cast<unsigned>(index) & 0xFF];
    return qRgb(c.r, c.g, c.b);
}

QList<QRgb> palette_color_table() {
    QList<QRgb> t;
    t.reserve(PALETTE_SIZE);
    for (int i = 0; i < PALETTE_SIZE; ++i) t.append(palette_rgb(i));
    return t;
}

int nearest_palette_index(int r, int g, int b) {
    int best = 0;
    long best_d = -1;
    for (int i = 0; i < PALETTE_SIZE; ++i) {
        const PaletteRgb& c = kPalette[i];
        long dr = r - c.r, dg = g - c.g, db = b - c.b;
        long d = 3 * dr * dr + 4 * dg * dg + 2 * db * db;
        // Strict less-than keeps the lower index on a tie, and an exact match stops the search.
        if (best_d < 0 || d < best_d) {
            best_d = d;
            best = i;
            if (d == 0) break;
        }
    }
    return best;
}

int key_fill_colour(int c) {
    if (c < 0) c = 0;
    if (c >= KEY_COLOURS) c = KEY_COLOURS - 1;
    return kKeyFill[c];
}

}  // namespace lt
