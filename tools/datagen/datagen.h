// Product data generator: writes the bitmap fonts, the strip images and the
// symbol libraries of the program directory (run by the build, see
// data/CMakeLists.txt).
#pragma once

#include <QImage>
#include <QString>

namespace ltgen {

// "SYSTEM\FONT_SM.TRG", "SYSTEM\FONT_LG.TRG", "SYSTEM\FONT_XLG.TRG".
bool make_fonts(const QString& home);
// The strip images, the message-window frame and the scroll-bar arrows under
// "SYSTEM\BITMAPS\".
bool make_strips(const QString& home);
// "ICONS\ICONSM.*", "ICONS\ICONSML.*" and "ICONS\CATS\" from the selection
// file (icon, source SVG, category, word) and the SVG folder.
bool make_symbols(const QString& tsv, const QString& svg_dir, const QString& home);
// "SYSTEM\PROGIND\<n>.TWK", the busy indicator's frames, from their description.
bool make_progind(const QString& description, const QString& home);

// Review pictures of what was generated (not part of the build).
bool preview_fonts(const QString& home, const QString& png);
bool preview_icons(const QString& home, const QString& tsv, const QString& png, int first, int count, bool large);
bool preview_keys(const QString& home, const QString& png);

// An 8-bit image with the screen palette, filled with one index.
QImage palette_image(int w, int h, int fill);
// Writes a file, creating its folder; false on failure.
bool write_bytes(const QString& path, const QByteArray& bytes);

}  // namespace ltgen
