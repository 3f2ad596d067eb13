// The device screen: the off-screen device bitmap and everything drawn into it.
//
// The bitmap is a QImage in Format_RGB32 of 640 x 480 (800 x 480 with the
// WideScreen setting) drawn with the colours of the fixed 256-entry palette
// (screen/palette.h): every drawing call names its colours by palette index.
// A 32-bit image keeps the scalable text and scaled pictures smooth (their
// edges blend between palette colours) and lets the host paint and capture it
// without conversion; palette_index_at() reads a pixel back as its palette
// index (-1 for a blended pixel).
//
// Discipline: every drawing operation opens the drawing context (takes the
// recursive screen lock, records the owner thread), draws, reports the changed
// rectangle to the host (Host::invalidate) and closes; a batch of drawing may
// hold one Context around several calls, which then report once. The host
// paints from the bitmap under the same lock (paint / with_screen); drawing
// from inside a paint on the same thread is the internal error
// "idThread != s_idThread" (the drawing still happens). What another thread
// draws is reported to the host from the device thread's next idle step. A
// batch drawn by the device thread suspends the scan highlight (menus/
// scanning.h) and draws it again over the result.
//
// Key drawing leaves a drawn mark per key code (16 drawn with something on it,
// 0 drawn blank) that predictive selection reads through seams.key_drawn_mark,
// and remembers the last face drawn at each pointer code so that the pressed
// look (highlight_key) can redraw it pressed in.
//
// Drawn keys are kept: the pixels of each face, by everything that shapes them
// (the face, its place, the wide screen, the label settings, the icon
// library's generation), so drawing the same face again is one copy; and, per
// pointer code, the face that stands on the screen, so drawing a key that
// stands there unchanged draws nothing. Every other drawing that touches a
// key's footprint (reported through the changed rectangles) takes that key
// off the screen list.
#pragma once

#include <QImage>
#include <QRect>

#include <array>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "screen/geometry.h"

namespace lt {

class Device;

// ---- strip bitmaps ------------------------------------------------------------
// Vertical strips holding one piece per key colour (piece C starts at y = C x h),
// product images "SYSTEM\BITMAPS\STRIPnn.png" (wide screen "STRIPnnW.png").
constexpr int NUM_VM_BITMAPS = 13;
enum StripSlot : int {
    STRIP_KEY_FACE = 0,      // a whole type-1 key face with its shadow, 79 x 90 (99 x 90)
    STRIP_MENU = 1,          // menu key face (type 0), 68 x 70 (85 x 70)
    STRIP_MENU_RING = 2,     // menu key face of type 6, 68 x 70 (85 x 70)
    STRIP_MENU_WIDE = 3,     // wide menu key face (type 5), 138 x 70 (172 x 70)
    STRIP_MENU_PAIR = 4,     // two menu keys two columns apart (type 0 with KeyFace::alt), 208 x 70 (260 x 70)
    STRIP_MENU_XWIDE = 5,    // extra-wide menu key face (type 8), 208 x 70 (260 x 70)
    STRIP_CORNER = 6,        // top-left corner pieces, 5 x 5 (32 pieces)
    STRIP_BOTTOM_LARGE = 7,  // bottom strip of types 2 and 4, 379 (474) x 11
    STRIP_RIGHT = 8,         // right strip, 8 x 185
    STRIP_BOTTOM_MEDIUM = 9, // bottom strip of type 3, 127 (159) x 11
    STRIP_BOTTOM_SMALL = 10, // bottom strip of types 1 and 7, 80 (100) x 11
    STRIP_QWERTY = 11,       // on-screen keyboard key, 56 x 50 (70 x 50)
    STRIP_STATUS = 12,       // status key face (the volume key), 79 x 90 (99 x 90)
};

// Piece size of a slot.
struct StripShape {
    int width, width_wide, height;
    int pieces;
};
const StripShape& strip_shape(int slot);
// Device path of a slot's image ("SYSTEM\BITMAPS\STRIP07W.png").
std::string strip_path(int slot, bool wide);

// ---- resource images ------------------------------------------------------------
// Fixed pictures of the product under "SYSTEM\BITMAPS\".
constexpr int RES_MESSAGE_FRAME = 200;       // message window frame, 319 x 90 (wide screen: 399 x 90)
constexpr int RES_SCROLL_DOWN_OFF = 219;     // scroll-bar arrows, 19 x 19
constexpr int RES_SCROLL_DOWN = 220;
constexpr int RES_SCROLL_UP_OFF = 221;
constexpr int RES_SCROLL_UP = 222;
constexpr int RES_SCROLL_THUMB = 223;        // thumb, 19 wide; its last 2 rows are its bottom edge
// Device path of a resource image (the wide-screen form where one exists).
std::string resource_image_path(int id, bool wide);

// ---- keys -------------------------------------------------------------------------
constexpr int KEY_MARK_DRAWN = 16;
constexpr int KEY_MARK_BLANK = 0;
constexpr int KEY_CODES = 128;
constexpr int KEY_MESSAGE_WINDOW_CODE = 127;
constexpr unsigned char STATUS_FUNCTION = 76;  // a key whose message is 0xA4 76 shows the volume bar
constexpr const char* TEXT_ICON = "TEXTICON";  // icon name of a key that shows its label instead

// What a key shows. The caller fills it from its own record (page key, activity
// key, key-layout key, menu item) and hands it to Screen::draw_key.
struct KeyFace {
    int type = 1;              // key type 0..8 (geometry.h)
    int row = 0, col = 0;      // grid position; rows above 4 or columns above 7 are not drawn
    int colour = 0;            // key colour 0..30; above 30 counts as 30, below 0 as 0
    std::string label;         // Windows-1252
    std::string icon;          // icon name; empty: none; "TEXTICON": the label fills the key
    std::string message;       // the key's message bytes (0xA4 76 makes a type-1 key the status key)
    bool blank = false;        // an empty face: frame only (drawn mark 0)
    bool hidden = false;       // not drawn: background only (drawn mark 0)
    bool activity = false;     // a key of the activity row (origin 1, 4; columns 0, 1, 6, 7)
    bool greyed = false;       // greyed after drawing (grey_key)
    bool pressed = false;      // drawn pressed in
    bool alt = false;          // second face style of menu keys (types 0 and 8)
    int code = -1;             // pointer code of the key (-1: row * 16 + col; activity: 112 + col)
    int mark_code = -1;        // where the drawn mark is kept (-1: the code)
    int x = -1, y = -1;        // explicit top-left of the key cell (-1: from the type table)
    // Icon-sequence marks: the key's icon was chosen as icon number
    // `sequence_position` (1..5) of the sequence so far (0: not chosen), and the
    // mark after the sequence to show on it (185 terminated, 242 dead end, 0 none).
    int sequence_position = 0;
    int sequence_mark = 0;

    int pointer_code() const { return code >= 0 ? code : activity ? 112 + col : row * 16 + col; }
    int drawn_mark_code() const { return mark_code >= 0 ? mark_code : pointer_code(); }
    bool is_status_key() const {
        return type == 1 && message.size() == 2 && static_cast<unsigned char>(message[0]) == 0xA4 &&
               static_cast<unsigned char>(message[1]) == STATUS_FUNCTION;
    }
};

// The rectangle of a key (without its shadow) on the normal or wide screen.
QRect key_rect(const KeyFace& k, bool wide, int grid_top = -1);

// ---- the screen -------------------------------------------------------------------------
class Screen {
public:
    explicit Screen(Device& dev);
    ~Screen();
    Screen(const Screen&) = delete;
    Screen& operator=(const Screen&) = delete;

    int width() const;   // 640 or 800, following the WideScreen setting
    int height() const { return SCREEN_HEIGHT; }
    bool wide() const;

    // Creates the bitmap (cleared to colour 246) if not yet done; a WideScreen
    // change recreates it at the new size and reloads the strips (normal or
    // wide-screen images). The caller then clears and redraws.
    void create();
    bool created() const;
    // A whole screen has been drawn since the device started (else the next
    // idle draws one).
    bool first_screen_drawn() const { return first_screen_drawn_; }
    // Forgets the loaded strip and resource images (reloaded on next use).
    void reload_strips();
    // Forgets the decoded icons and the drawn key faces (after the icon
    // libraries changed).
    void forget_icon_cache();
    // Forgets the kept key faces and which keys stand on the screen, so the
    // next drawing of every key starts from nothing (tests compare the two).
    void forget_key_caches();

    // Host side: under the screen lock, hand the bitmap to f. paint returns 0
    // (and does not call f) when the screen has not been created yet, else 1.
    int paint(const std::function<void(const QImage&)>& f);
    // A copy of the bitmap (tests, screenshots).
    QImage snapshot();
    // Palette index of the pixel at (x, y) (-1 outside or not a palette colour).
    int palette_index_at(int x, int y);

    // ---- primitives (screen pixels; rectangles inclusive as x1, y1, x2, y2) ----
    // With a target, draw into that image (its own coordinates) instead of the
    // screen: no lock, no invalidation.
    void fill_rect(int x1, int y1, int x2, int y2, int colour, QImage* target = nullptr);
    void invert_rect(int x1, int y1, int x2, int y2);
    // Copies the rectangle r by (dx, dy) (the part that leaves the screen is lost).
    void scroll_region(const QRect& r, int dx, int dy);
    // Copies (src_x, src_y, w, h) of a strip slot to (x, y).
    void draw_strip_piece(int x, int y, int w, int h, int slot, int src_y, QImage* target = nullptr, int src_x = 0);
    // Draws (src_x, src_y, w, h) of a resource image at (x, y); on the wide
    // screen the image's full width is stretched to w.
    void draw_resource_image(int x, int y, int w, int h, int id, int src_x = 0, int src_y = 0);
    // Bitmap-font text (font 0 small 8 x 12, 1 large 15 x 25, 2 extra large
    // 30 x 50) in palette colours; bg < 0 leaves the cell background. Returns x after the text.
    int draw_bitmap_text(int x, int y, int fg, int bg, int font, std::string_view text);
    // Scalable text (screen/fonts.h draw_text) into r.
    QRect draw_text(int bg, int fg, int size, std::string_view text, const QRect& r, unsigned flags,
                    QImage* target = nullptr);
    // Icon at (x, y): size class 1 (74 x 62) or 2 (148 x 124) from the icon
    // library, stretched to `dest` when that differs; with `transparent`
    // colour-255 pixels are left out; key_colour >= 0 recolours the icon's
    // background for that key colour. False when the icon has no picture
    // (then nothing is drawn unless the picture was unreadable: colour 245).
    bool draw_icon(int x, int y, std::string_view name, bool transparent, QSize dest, int key_colour,
                   QImage* target = nullptr);

    // ---- keys -----------------------------------------------------------------
    // Draws a key (frame, icon, label, marks) and records its drawn mark and
    // face. Returns the drawn rectangle (empty when not drawn).
    QRect draw_key(const KeyFace& key, QImage* target = nullptr);
    // A page key within a visual scene: a frame over the picture when filled.
    void draw_scene_spot(const KeyFace& key, bool filled);
    // Fills r with a checkered pattern (rows alternating 0x55 and 0xAA): set
    // bits in colour `on`, clear bits in `off` (palette indices).
    void pattern_rect(const QRect& r, int on, int off);
    // The scroll-bar thumb in r: image 223's body stretched over it, its last
    // 2 rows at the bottom (a plain raised bar when the image is missing).
    void draw_scroll_thumb(const QRect& r);
    // Device-thread idle step: reports to the host what other threads drew.
    void idle();

    // Greys a key: every other pixel of its rectangle (inset by one at the top
    // left and one smaller) is ANDed with dark grey 0x555555.
    void grey_key(int type, int row, int col, bool activity = false);
    void grey_rect(const QRect& r);
    // Pressed look of the key with pointer code `code` (a grid key, an
    // activity key 112..119, the message window 127, or any code a menu or the
    // keyboard drew a face for): redrawn pressed in, or restored.
    void highlight_key(int code, bool pressed);
    int highlighted_key() const { return highlighted_; }
    // Drawn marks (index 0..127; others read 16).
    int key_drawn_mark(int code) const;
    void set_key_drawn_mark(int code, int mark);
    // Whether the key with this mark code was last drawn greyed (it then does
    // nothing but sound the error beep).
    bool key_greyed(int code) const;
    // Forgets every drawn face and mark (the screen is being rebuilt).
    void forget_faces();
    // Keeps the drawn faces while a message box draws its buttons over the
    // screen; pop puts them back (restore) or drops the kept ones.
    void push_faces();
    void pop_faces(bool restore);
    // Copies an image onto the screen at p (what a box covered).
    void put_image(QPoint p, const QImage& img);
    // How often the screen was cleared: a saved piece of the screen is stale
    // once this changed.
    uint64_t clears() const { return clears_; }

    // ---- whole-screen pieces ------------------------------------------------------
    // Fills the screen with 246 and, unless a menu, a full-screen page or a
    // special mode is showing, draws the message window frame. Clears the
    // editors' frame-drawn flag.
    void clear_screen();
    // The screen cleared for a page to be drawn: an on-screen keyboard goes too.
    void clear_page_screen();
    // Whether the message window frame is shown now (icon-sequence mode or a
    // page of a layout type other than a five-row grid, no menu, no keyboard,
    // no special mode).
    bool message_frame_shown() const;
    // A special mode (a full-screen page, the maintenance screen) covers the
    // message window.
    void set_special_mode(bool on);
    bool special_mode() const { return special_mode_; }
    // Rebuilds everything: clear, activity row (seams.draw_activity_row),
    // message window, then the key grid (icon-sequence mode) or the page keys
    // (seams.draw_page_keys), and the volume bar.
    void redraw_all();
    // Icon-sequence key grid: the key layout below the activity row with the
    // icons chosen so far, the marks 185 and 242, and icon prediction.
    void draw_key_grid();
    // Volume bar on the status key (speaker, or earphone volume).
    void show_volume(bool earphone = false);
    // Remembers where the status key is (-1, -1: none shown).
    void set_volume_key(int x, int y, int code);
    // The message window text drawn by the main loop's refresh.
    void draw_message_window(const std::string& text, bool pressed);
    // Pixel width and line height of the message-window font (EditorLines: 1
    // the large size 7, 0 the small size 2).
    int message_font_size() const;
    int message_text_width(std::string_view text);
    int message_line_height();
    // The counter and key of the random test mode at the top of the screen.
    void show_random_test(long counter, int key);
    // The switch indicator: a small lamp per switch line at the top right.
    void redraw_switch_indicator();

    // ---- on-screen keyboard (screen/keyboard.h) ------------------------------------
    // Shows the QWERTY (1) or extended-character (2) keyboard of the current
    // language below the message window; close goes back to the keys.
    void open_keyboard(int which);
    void close_keyboard();
    bool keyboard_open() const;
    int keyboard_which() const { return keyboard_; }
    // Keyboard key n under a point (-1: none), its rectangle, its record.
    int keyboard_key_at(int x, int y) const;
    QRect keyboard_key_rect(int n) const;
    bool keyboard_key(int n, int* ch, int* fn) const;
    void draw_keyboard();

    // Fills the screen hooks of dev.seams and the drawing hooks of the pages,
    // activities, key functions and icon-sequence engine (screen_wiring.cpp).
    void install_seams();
    // The message editor's functions (cursor 51..54, DELETE-CHARACTER 55,
    // DELETE-WORD 56, CLEAR-DISPLAY 58) on the current editor.
    void editor_function(int number);
    // A notice box in the middle of the screen (off: what it covered comes back).
    void show_notice(const char* text, bool on);
    // A prompt in the message window's box (off: the window text again).
    void show_prompt(const char* text, bool on);

    // Screen lock, for drawing code of other subsystems that draws through
    // several calls; recursive, so drawing calls may be made while it is held.
    std::recursive_mutex& lock() { return mutex_; }

    // ---- drawing context ---------------------------------------------------------
    // Opens the context for a batch of drawing on the device thread: takes the
    // lock, records the owner thread, collects changed rectangles and reports
    // their union to the host when it closes. Primitives called while a
    // Context of this thread is open draw inside it instead of opening one.
    class Context {
    public:
        explicit Context(Screen& s);
        ~Context();
        Context(const Context&) = delete;
        Context& operator=(const Context&) = delete;
        QImage& image() { return s_.image_; }
        void changed(const QRect& r);

    private:
        Screen& s_;
        bool outer_;
        bool scan_ = false;  // suspended the scan highlight
    };

private:
    friend class Context;
    struct Strip {
        QImage image;
        bool wide = false;
        bool tried = false;
    };
    struct DrawnFace {
        KeyFace face;
        int grid_top = -1;
    };
    struct IconKey {
        std::string name;
        int size_class;
        int colour;
        bool operator<(const IconKey& o) const {
            return std::tie(name, size_class, colour) < std::tie(o.name, o.size_class, o.colour);
        }
    };
    // A picture drawn stretched into a key box of its own size.
    struct BoxKey {
        std::string name;
        int size_class, colour;
        bool transparent;
        int w, h;
        bool operator<(const BoxKey& o) const {
            return std::tie(name, size_class, colour, transparent, w, h) <
                   std::tie(o.name, o.size_class, o.colour, o.transparent, o.w, o.h);
        }
    };
    struct CachedIcon {
        QImage image;
        bool readable;
        std::array<QRgb, 256> rgb;  // the colour table as screen pixels
    };
    static constexpr size_t ICON_CACHE_MAX = 256;
    // A face on the screen: its pixels' inputs (with the volume bar's state
    // for the status key) and its footprint.
    struct OnScreen {
        std::string key;
        QRect foot;
    };
    static constexpr size_t FACE_CACHE_BYTES = 24u << 20;

    void ensure_created_locked();
    const QImage* strip(int slot);
    const QImage* resource(int id);
    const CachedIcon* icon_picture(std::string_view name, int size_class, int key_colour);
    std::string face_key(const KeyFace& k, const QRect& r, bool status) const;
    void sync_icon_generation();
    // Every changed rectangle: the keys under it no longer stand on the screen.
    void note_changed(const QRect& r);
    void render_key(QImage& img, const KeyFace& k, const QRect& r, const QRect& foot, bool status, int fill_colour);
    bool draw_icon_locked(QImage& dst, int x, int y, std::string_view name, bool transparent, QSize dest,
                          int key_colour, const QRect& clip);
    QImage& surface(QImage* target);
    void changed(const QRect& r, QImage* target);
    QRect draw_key_locked(const KeyFace& key, QImage* target, bool remember);
    QRect key_footprint(const KeyFace& k, const QRect& r) const;
    int face_slot(const KeyFace& k) const;
    void draw_blank_face(QImage& img, const KeyFace& k, const QRect& r);
    void draw_page_key_frame(QImage& img, const KeyFace& k, const QRect& r, int fill);
    void draw_menu_key_frame(QImage& img, const KeyFace& k, const QRect& cell);
    void draw_key_contents(QImage& img, const KeyFace& k, const QRect& body, bool status);
    void draw_sequence_badges(QImage& img, const KeyFace& k, const QRect& body);
    void draw_volume_bar(QImage& img);
    void draw_message_box(QImage& img, const std::string& text, bool pressed);
    void draw_keyboard_key(QImage& img, int n, bool pressed);
    int keyboard_language() const;
    void fill(QImage& img, const QRect& r, int colour);
    void grey(QImage& img, const QRect& r);
    int grid_top_now() const;

    Device& dev_;
    mutable std::recursive_mutex mutex_;
    QImage image_;
    bool created_ = false;
    bool created_wide_ = false;
    std::atomic<std::thread::id> owner_{};
    bool painting_ = false;
    std::thread::id device_thread_;
    QRect deferred_;
    int depth_ = 0;
    QRect pending_;
    std::array<Strip, NUM_VM_BITMAPS> strips_{};
    std::map<int, QImage> resources_;
    std::map<IconKey, CachedIcon> icon_cache_;
    std::map<BoxKey, QImage> box_cache_;
    std::unordered_map<std::string, QImage> face_cache_;
    size_t face_cache_bytes_ = 0;
    std::map<int, OnScreen> onscreen_;
    uint64_t icon_generation_ = 0;
    std::array<int, KEY_CODES> marks_{};
    std::array<bool, KEY_CODES> greyed_{};
    std::map<int, DrawnFace> faces_;
    int highlighted_ = -1;
    int volume_x_ = -1, volume_y_ = -1, volume_code_ = -1;
    bool volume_pressed_ = false;
    bool volume_earphone_ = false;
    bool special_mode_ = false;
    int keyboard_ = 0;
    int keyboard_pressed_ = -1;
    std::string message_text_;
    bool message_shown_ = false;
    bool first_screen_drawn_ = false;
    QImage notice_saved_;
    QPoint notice_at_;
    uint64_t notice_clears_ = 0;
    uint64_t clears_ = 0;
    std::vector<std::map<int, DrawnFace>> kept_faces_;
};

}  // namespace lt
