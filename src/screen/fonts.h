// The device's scalable text: eight text sizes with their faces, line heights
// and point sizes, the width table of the message-window size, drawing text
// into a rectangle with alignment, fitting and a transparent background, and
// measuring. Also keeps the three bitmap fonts of the screen and the two
// small files that restrict key functions ("Voc\Default\Tools.def" and
// "Voc\Default\Tools.txt").
//
// Fonts need a QGuiApplication (any platform, "offscreen" too); without one
// the sizes are not created and text measures and draws as empty.
#pragma once

#include <QFont>
#include <QImage>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "screen/bitmap_font.h"

namespace lt {

class Device;

constexpr int TEXT_SIZES = 8;
constexpr int SET_ED1_FONT = 7;   // the message window's size
constexpr int DRAW_TEXT_MAX = 254; // characters drawn by draw_text

// Format flags of draw_text: the usual text-drawing flags and two of this
// system (fit, which is the end-ellipsis bit, and a transparent background).
constexpr unsigned DT_LEFT = 0x0000;
constexpr unsigned DT_CENTER = 0x0001;
constexpr unsigned DT_RIGHT = 0x0002;
constexpr unsigned DT_TOP = 0x0000;
constexpr unsigned DT_VCENTER = 0x0004;
constexpr unsigned DT_BOTTOM = 0x0008;
constexpr unsigned DT_WORDBREAK = 0x0010;
constexpr unsigned DT_SINGLELINE = 0x0020;
constexpr unsigned DT_NOPREFIX = 0x0800;
constexpr unsigned DT_END_ELLIPSIS = 0x8000;
constexpr unsigned DT_FIT = DT_END_ELLIPSIS;
constexpr unsigned DT_TRANSPARENT = 0x10000000;
// With DT_WORDBREAK: a word wider than the box (a long path) breaks where it
// must instead of running out of the box.
constexpr unsigned DT_BREAK_LONG_WORDS = 0x20000000;

// Device text (Windows-1252) as drawn by the scalable fonts: the function-name
// glyph codes become arrows (0x18 up, 0x19 down, 0x8E 0x8F left, 0x8F 0x90
// right), every other byte its Windows-1252 character.
QString device_text_to_qstring(std::string_view text);

// A text size as an earlier start chose it (px 0: none), from the home's
// size cache (see Fonts::size_entry).
struct FontSizeChoice {
    QString family;  // as asked for
    QString face;    // as the system reports it
    int px = 0;
    int height = 0;
    std::string identity;  // the font file's header, as hex
};

// The sizes of a size-cache file. A file with another header or stamp gives
// none; a damaged line gives none for its size.
std::array<FontSizeChoice, TEXT_SIZES> parse_font_size_cache(std::string_view text, std::string_view stamp);

class Fonts {
public:
    explicit Fonts(Device& dev);
    ~Fonts();
    Fonts(const Fonts&) = delete;
    Fonts& operator=(const Fonts&) = delete;

    // Creates the eight sizes once (also done on first use); false when there
    // is no QGuiApplication.
    bool create();
    bool created() const { return created_; }

    // Sizes outside 0..7 use size 3.
    const QFont& font(int size);
    // The face that was taken for a size, for example "DejaVu Sans".
    QString face_name(int size);
    int text_height(int size);
    int line_height(int size);
    int point_size(int size) const;
    // Line height of message boxes (size 4's own text height).
    int message_box_line_height();
    // The font of the host's owner-drawn PC menu items ("Verdana", height 28).
    const QFont& menu_item_font();

    // Advance width of each byte value in the message-window size. Asking for
    // another size is the internal error "Font City" (size 7's table is given).
    const std::array<int, 256>& width_table(int size = SET_ED1_FONT);

    // Width and height in pixels of a one-line text.
    QSize measure_text(std::string_view text, int size);

    // Draws a text (at most 254 characters) into rectangle r of the target in
    // palette colours bg and fg. The target holds palette indices
    // (Format_Indexed8) or is a 32-bit image. Returns the part of r inside the
    // target, for the caller to mark as changed.
    QRect draw_text(QImage& target, int bg, int fg, int size, std::string_view text, QRect r, unsigned flags);

    // Shortens text in place until it fits the width: a text as wide as the
    // width or narrower is kept, else characters are dropped from its end
    // until it is narrower. No ellipsis.
    void fit_text(int size, std::string& text, int width);

    // Bitmap fonts (loaded on first use; a missing or short file leaves that
    // font unloaded and its text undrawn).
    const BitmapFont& bitmap_font(int font);
    // Draws a text in a bitmap font; returns the x after the last cell.
    int draw_bitmap_text(QImage& target, int x, int y, int fg, int bg, int font, std::string_view text);
    void reload_bitmap_fonts();

    // Function restriction files, read when the fonts are created and again
    // whenever the toolbox files are loaded; either may be absent (no
    // restriction, no message).
    void load_tool_restrictions();
    bool function_restricted(int function) const;
    const std::string& restriction_message() const { return restriction_message_; }

private:
    struct Size {
        QFont font;
        QString face;
        int text_height = 0;
        bool made = false;
    };
    const Size& size_entry(int size);
    std::filesystem::path size_cache_path() const;
    void read_size_cache();
    void write_size_cache();
    int clamp_size(int size) const { return (size >= 0 && size < TEXT_SIZES) ? size : 3; }
    std::string prepare(int size, std::string_view text) const;
    void load_bitmap_fonts();

    Device& dev_;
    bool created_ = false;
    std::array<Size, TEXT_SIZES> sizes_{};
    std::array<FontSizeChoice, TEXT_SIZES> cached_{};
    std::string cache_stamp_;
    QStringList installed_;
    QFont menu_font_;
    bool menu_font_made_ = false;
    QFont fallback_font_;
    std::array<int, 256> widths_{};
    bool widths_made_ = false;
    std::array<BitmapFont, BITMAP_FONTS> bitmap_{};
    bool bitmap_tried_ = false;
    std::string restricted_;
    std::string restriction_message_;
};

}  // namespace lt
