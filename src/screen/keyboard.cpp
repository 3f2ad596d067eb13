/*
 * Builds three 66-key on-screen keyboards at compile time (English, Spanish and extended
 * characters) from 11 × 6 tables of code and second bytes, placing each key by its index. Four
 * layouts pair those keys with space and enter labels and function-name overrides, and
 * keyboard_layout picks one from the keyboard kind and the text language. The Screen methods open
 * and close the keyboard through keyboard_ (0 closed, else the kind), hit-test keys, and translate
 * a key index to a character or a function number. They also draw each key from the keyboard strip
 * with its labels.
 */
#include "screen/keyboard.h"

#include <QPainter>

#include <array>

#include "core/check.h"
#include "core/device.h"
#include "core/message.h"
#include "screen/fonts.h"
#include "screen/palette.h"
#include "screen/screen.h"
#include "core/texts.h"

namespace lt {

namespace {

// Eleven keys a row, six rows; tables list keys row by row, so an entry's index alone fixes its
// place on screen.
constexpr int COLS = 11, ROWS = 6;
static_assert(COLS * ROWS == N_QWRTY_KEYS);
// Keys are 56 wide on a 58 pitch (70 on 72 on the wide screen) and 50 high on a 54 pitch, leaving
// a small gap between neighbours.
constexpr int TOP = 104, PITCH_X = 58, PITCH_X_WIDE = 72, PITCH_Y = 54;
constexpr uint8_t F = FN2;  // function key marker

// One key of a table: its code byte, and the alternate character or function number.
struct Cell {
    uint8_t code, second;
};
using Table = std::array<Cell, N_QWRTY_KEYS>;

// Key i sits at row i / 11, column i % 11: key 23 (row 2, column 1) gets x 59, wide x 76 and y
// 212.
constexpr std::array<QwertyKey, N_QWRTY_KEYS> place(const Table& t) {
    std::array<QwertyKey, N_QWRTY_KEYS> out{};
    for (int i = 0; i < N_QWRTY_KEYS; ++i) {
        const int r = i / COLS, c = i % COLS;
        out[size_t(i)] = QwertyKey{int16_t(1 + c * PITCH_X), int16_t(4 + c * PITCH_X_WIDE), int16_t(TOP + r * PITCH_Y),
                                   t[size_t(i)].code, t[size_t(i)].second};
    }
    return out;
}

// The function row shared by every keyboard.
#define FUNCTION_ROW                                                                                     \
    {F, 130}, {F, 137}, {F, 131}, {' ', 0}, {'\r', 0}, {F, 52}, {F, 53}, {F, 51}, {F, 54}, {F, 45}, \
    {                                                                                                    \
        F, 112                                                                                           \
    }

// A cell {F, n} is function key n. A second byte of 0 means no alternate, and a letter key then
// shows its other case. Code 27 is drawn as ESC, with its second byte as a small extra character.
// The sixth row is the shared function row.
constexpr Table kEnglish = {{
    {'1', '!'}, {'2', '@'}, {'3', '#'}, {'4', '$'}, {'5', '%'}, {'6', '^'}, {'7', '&'}, {'8', '*'}, {'9', '('}, {'0', ')'}, {'-', '_'},
    {'q', 0}, {'w', 0}, {'e', 0}, {'r', 0}, {'t', 0}, {'y', 0}, {'u', 0}, {'i', 0}, {'o', 0}, {'p', 0}, {F, 55},
    {'a', 0}, {'s', 0}, {'d', 0}, {'f', 0}, {'g', 0}, {'h', 0}, {'j', 0}, {'k', 0}, {'l', 0}, {';', ':'}, {'\'', '"'},
    {'z', 0}, {'x', 0}, {'c', 0}, {'v', 0}, {'b', 0}, {'n', 0}, {'m', 0}, {',', '<'}, {'.', '>'}, {'/', '?'}, {27, '`'},
    {'+', '='}, {'*', 0xD7}, {'[', '{'}, {']', '}'}, {'\\', '|'}, {0x80, 0xA3}, {0xB0, '~'}, {'!', 0xA1}, {'?', 0xBF}, {'@', 0}, {'#', 0},
    FUNCTION_ROW,
}};

// Same positions as the English table, so function keys and the function row stay in place across
// languages.
constexpr Table kSpanish = {{
    {'1', '!'}, {'2', '"'}, {'3', 0xB7}, {'4', '$'}, {'5', '%'}, {'6', '&'}, {'7', '/'}, {'8', '('}, {'9', ')'}, {'0', '='}, {'\'', '?'},
    {'q', 0}, {'w', 0}, {'e', 0}, {'r', 0}, {'t', 0}, {'y', 0}, {'u', 0}, {'i', 0}, {'o', 0}, {'p', 0}, {F, 55},
    {'a', 0}, {'s', 0}, {'d', 0}, {'f', 0}, {'g', 0}, {'h', 0}, {'j', 0}, {'k', 0}, {'l', 0}, {0xF1, 0}, {0xE7, 0},
    {'z', 0}, {'x', 0}, {'c', 0}, {'v', 0}, {'b', 0}, {'n', 0}, {'m', 0}, {',', ';'}, {'.', ':'}, {'-', '_'}, {27, 0xBA},
    {0xE1, 0}, {0xE9, 0}, {0xED, 0}, {0xF3, 0}, {0xFA, 0}, {0xFC, 0}, {0xBF, 0}, {0xA1, 0}, {'@', 0}, {0x80, 0}, {0xB0, 0xAA},
    FUNCTION_ROW,
}};

// Extended characters only, shared by both languages; their two layouts differ just in labels and
// overrides.
constexpr Table kExtended = {{
    {0xE0, 0}, {0xE1, 0}, {0xE2, 0}, {0xE3, 0}, {0xE4, 0}, {0xE5, 0}, {0xE6, 0}, {0xE7, 0}, {0xE8, 0}, {0xE9, 0}, {0xEA, 0},
    {0xEB, 0}, {0xEC, 0}, {0xED, 0}, {0xEE, 0}, {0xEF, 0}, {0xF1, 0}, {0xF2, 0}, {0xF3, 0}, {0xF4, 0}, {0xF5, 0}, {F, 55},
    {0xF6, 0}, {0xF8, 0}, {0xF9, 0}, {0xFA, 0}, {0xFB, 0}, {0xFC, 0}, {0xFD, 0}, {0xFF, 0x9F}, {0xDF, 0}, {0xF0, 0}, {0xFE, 0},
    {0xA1, 0}, {0xBF, 0}, {0xAB, 0xBB}, {0x80, 0xA3}, {0xA5, 0xA2}, {0xA7, 0xB6}, {0xA9, 0xAE}, {0x99, 0}, {0xB5, 0}, {0x85, 0}, {27, 0},
    {0xB0, 0}, {0xB1, 0}, {0xD7, 0}, {0xF7, 0}, {0xBC, 0}, {0xBD, 0}, {0xBE, 0}, {0xB9, 0}, {0xB2, 0}, {0xB3, 0}, {0xAA, 0xBA},
    FUNCTION_ROW,
}};
#undef FUNCTION_ROW

// kLayouts points into these arrays, so they live for the whole program.
constexpr auto kEnglishKeys = place(kEnglish);
constexpr auto kSpanishKeys = place(kSpanish);
constexpr auto kExtendedKeys = place(kExtended);

// Labels shown instead of function names on English keyboards, ended by the {0, nullptr} entry at
// which the draw loop stops.
constexpr KeyboardLayout::Override kEnglishOverrides[] = {
    {130, "SHIFT"}, {137, "CAPS"}, {131, "CTRL"}, {55, "DEL"}, {45, "OK"}, {112, "Cancel"}, {0, nullptr}};
constexpr KeyboardLayout::Override kSpanishOverrides[] = {
    {130, "MAY\xDAS"}, {137, "BLOQ"}, {131, "CTRL"}, {55, "BORRAR"}, {45, "OK"}, {112, "CANCELAR"}, {0, nullptr}};

// Index 0 English, 1 Spanish, 2 and 3 the extended keys with English and Spanish labels, as
// keyboard_layout computes it.
const KeyboardLayout kLayouts[] = {
    {kEnglishKeys.data(), N_QWRTY_KEYS, "space", "enter", kEnglishOverrides},
    {kSpanishKeys.data(), N_QWRTY_KEYS, "blanco", "intro", kSpanishOverrides},
    {kExtendedKeys.data(), N_QWRTY_KEYS, "space", "enter", kEnglishOverrides},
    {kExtendedKeys.data(), N_QWRTY_KEYS, "blanco", "intro", kSpanishOverrides},
};

// Text language that selects the Spanish layouts; every other language uses English.
constexpr int LANGUAGE_SPANISH = 5;

// The other case of a letter (ASCII and the accented Latin-1 pairs); 0 when none.
int other_case(unsigned char c) {
    // 'a' (97) gives 'A' (65), and 'A' gives 'a' on the next line.
    if (c >= 'a' && c <= 'z') return c - 32;
    if (c >= 'A' && c <= 'Z') return c + 32;
    // The upper Latin-1 block pairs at a distance of 32, except 0xF7 and 0xD7, which get no
    // partner. So 0xE9 gives 0xC9, and 0xFF gives 0.
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return c - 32;
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 32;
    return 0;
}

}  // namespace

const KeyboardLayout& keyboard_layout(int which, int language) {
    // Any kind but KEYBOARD_EXTENDED, 0 included, gives QWERTY; extended in language 5 is index 3.
    const int lang = language == LANGUAGE_SPANISH ? 1 : 0;
    return kLayouts[(which == KEYBOARD_EXTENDED ? 2 : 0) + lang];
}

// Builds a key label from a function name. "CANCELAR" runs 7 characters, so the eighth goes on a
// new line after a hyphen: "CANCELA-\nR". A hyphen in the name becomes a plain line break and
// restarts the count.
std::string function_key_label(std::string_view name) {
    std::string out;
    int run = 0;
    for (char ch : name) {
        if (ch == '-') {
            out += '\n';
            run = 0;
            continue;
        }
        if (run == 7) {
            out += "-\n";
            run = 0;
        }
        out += ch;
        ++run;
    }
    return out;
}

// ---- the keyboard screen ------------------------------------------------------------

int Screen::keyboard_language() const {
    // The language is read on each call, so a change takes effect at the next draw or hit-test.
    return dev_.texts->language();
}

// Any kind but extended opens QWERTY. The full redraw clears the page and draws the keyboard in
// place of keys unless a menu is open.
void Screen::open_keyboard(int which) {
    keyboard_ = which == KEYBOARD_EXTENDED ? KEYBOARD_EXTENDED : KEYBOARD_QWERTY;
    redraw_all();
}

// Closing a closed keyboard does not redraw.
void Screen::close_keyboard() {
    if (!keyboard_) return;
    keyboard_ = 0;
    redraw_all();
}

bool Screen::keyboard_open() const { return keyboard_ != 0; }

void Screen::clear_page_screen() {
    // Drops the keyboard without a redraw of its own; the screen clear is the only drawing.
    keyboard_ = 0;
    clear_screen();
}

// Hit rectangle of key n, 3 pixels narrower and 4 lower than the drawn cell, and empty for an
// index outside the layout. With keyboard_ at 0 the QWERTY layout is used.
QRect Screen::keyboard_key_rect(int n) const {
    const KeyboardLayout& l = keyboard_layout(keyboard_, keyboard_language());
    if (n < 0 || n >= l.count) return QRect();
    const QwertyKey& k = l.keys[n];
    const bool w = wide();
    return QRect(w ? k.x_wide : k.x, k.y, (w ? QWERTY_KEY_W_WIDE : QWERTY_KEY_W) - 3, QWERTY_KEY_H - 4);
}

int Screen::keyboard_key_at(int x, int y) const {
    // A closed keyboard has no keys. Otherwise this returns the first key whose rectangle holds
    // the point, or -1 in the gaps.
    if (!keyboard_) return -1;
    const KeyboardLayout& l = keyboard_layout(keyboard_, keyboard_language());
    for (int n = 0; n < l.count; ++n)
        if (keyboard_key_rect(n).contains(x, y)) return n;
    return -1;
}

bool Screen::keyboard_key(int n, int* ch, int* fn) const {
    // Works with the keyboard closed, reading the QWERTY layout of the current language.
    const int which = keyboard_ ? keyboard_ : KEYBOARD_QWERTY;
    const KeyboardLayout& l = keyboard_layout(which, keyboard_language());
    if (!LT_CHECK(dev_, "key < N_QWRTY_KEYS" && n >= 0 && n < N_QWRTY_KEYS)) return false;
    const QwertyKey& k = l.keys[n];
    // Function keys give ch -1 and their number in fn; character keys give their code and fn 0.
    // Null out-pointers are skipped.
    if (k.code == FN2) {
        if (ch) *ch = -1;
        if (fn) *fn = k.second;
    } else {
        if (ch) *ch = k.code;
        if (fn) *fn = 0;
    }
    return true;
}

// Redraws one key into img: the background cell, the keyboard strip piece of its colour, then the
// label. The cell is reported through Screen::changed, so callers on image_ hold a Context.
void Screen::draw_keyboard_key(QImage& img, int n, bool pressed) {
    const KeyboardLayout& l = keyboard_layout(keyboard_, keyboard_language());
    if (n < 0 || n >= l.count) return;
    const QwertyKey& k = l.keys[n];
    // Uses the width the image was made at, so the key matches the rest of the screen.
    const bool w = created_wide_;
    const int kw = w ? QWERTY_KEY_W_WIDE : QWERTY_KEY_W;
    const QRect cell(w ? k.x_wide : k.x, k.y, kw, QWERTY_KEY_H);
    fill(img, cell, PAL_BACKGROUND);
    // A pressed key is shifted 2 right and 4 down and cropped by the same amounts, so it stays in
    // its cell.
    const int dx = pressed ? 2 : 0, dy = pressed ? 4 : 0;
    const StripShape& sh = strip_shape(STRIP_QWERTY);
    const int colour = k.code == FN2 ? 8 : 0;  // function keys in a colour of their own
    if (const QImage* s = strip(STRIP_QWERTY)) {
        QPainter p(&img);
        p.drawImage(QPoint(cell.left() + dx, cell.top() + dy), *s,
                    QRect(0, colour * sh.height, kw - dx, sh.height - dy));
    } else {
        fill(img, QRect(cell.left() + dx, cell.top() + dy, kw - 3, QWERTY_KEY_H - 4), PAL_OUTLINE);
        fill(img, QRect(cell.left() + dx + 1, cell.top() + dy + 1, kw - 5, QWERTY_KEY_H - 6), key_fill_colour(colour));
    }
    const int fillc = key_fill_colour(colour);
    const QRect body(cell.left() + dx + 1, cell.top() + dy + 1, kw - 5, QWERTY_KEY_H - 9);
    Fonts& fonts = *dev_.fonts;
    // Labels go in the body, 1 pixel in from each side, broken into lines at words.
    auto label = [&](const std::string& text, int size) {
        fonts.draw_text(img, fillc, PAL_BLACK, size, text, body.adjusted(1, 0, -1, 0),
                        DT_CENTER | DT_VCENTER | DT_WORDBREAK | DT_TRANSPARENT);
    };
    if (k.code == FN2) {
        std::string name;
        // The layout's override label replaces the name; otherwise the function's text name is
        // used, else its number.
        for (const KeyboardLayout::Override* o = l.overrides; o && o->label; ++o)
            if (o->function == k.second) name = o->label;
        if (name.empty()) {
            const char* fnname = dev_.texts->function_name(k.second);
            name = fnname ? fnname : std::to_string(k.second);
        }
        label(function_key_label(name), 1);
    } else if (k.code == ' ') {
        // Only the first 6 characters of the space label are shown.
        label(std::string(l.space_label).substr(0, 6), 1);
    } else if (k.code == '\r') {
        label(l.enter_label, 1);
    } else if (k.code == 27) {
        label("ESC", 1);
        // The ESC key's second byte, when set, is drawn small at the top left in bitmap font 0.
        if (k.second) {
            const char alt = static_cast<char>(k.second);
            fonts.bitmap_font(0).draw(img, body.left() + 4, body.top() + 3, PAL_BLACK, -1, std::string_view(&alt, 1));
        }
    } else {
        const char main = static_cast<char>(k.code);
        // The main character is drawn large, in the lower right part of the body.
        fonts.draw_text(img, fillc, PAL_BLACK, 5, std::string_view(&main, 1),
                        QRect(body.left() + 14, body.top() + 10, body.width() - 16, body.height() - 10),
                        DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_TRANSPARENT);
        // The small top-left character is the second byte, else the other case: 'q' shows 'Q' and
        // '1' shows '!'. A key with neither shows only its main character.
        const int alt = k.second ? k.second : other_case(k.code);
        if (alt) {
            const char a = static_cast<char>(alt);
            fonts.draw_text(img, fillc, 250, 0, std::string_view(&a, 1),
                            QRect(QPoint(cell.left() + dx + 5, cell.top() + dy + 4), QPoint(cell.left() + dx + 25, cell.top() + dy + 24)),
                            DT_LEFT | DT_TOP | DT_SINGLELINE | DT_TRANSPARENT);
        }
    }
    changed(cell, nullptr);
}

// The key held in keyboard_pressed_ is drawn pressed, so a full redraw keeps it down.
void Screen::draw_keyboard() {
    if (!keyboard_) return;
    Context ctx(*this);
    for (int n = 0; n < N_QWRTY_KEYS; ++n) draw_keyboard_key(image_, n, n == keyboard_pressed_);
}

}  // namespace lt
