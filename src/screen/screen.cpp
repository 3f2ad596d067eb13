/*
 * Keeps the device screen as a 32-bit image guarded by a recursive mutex, and draws keys, icons,
 * strips, text and the volume bar into it. Each drawing call opens a Context that locks, counts
 * nesting and collects changed rectangles in pending_. The outermost Context reports them to the
 * host, either directly on the device thread or through deferred_ and idle() from another thread.
 * Key faces are rendered once, cached as pixels under a byte key, and skipped when an identical
 * face already stands in the same footprint. Strip and resource images load lazily from mapped
 * paths and are dropped whenever the screen width changes.
 */
#include "screen/screen.h"

#include <QPainter>
#include <QPainterPath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/check.h"
#include "core/device.h"
#include "core/keys.h"
#include "menus/menu.h"
#include "menus/scanning.h"
#include "core/paths.h"
#include "core/texts.h"
#include "dbase/database.h"
#include "screen/editor.h"
#include "screen/fonts.h"
#include "screen/icon_library.h"
#include "screen/image_file.h"
#include "screen/keyboard.h"
#include "core/main_loop.h"
#include "vocab/activities.h"
#include "screen/palette.h"
#include "menus/menu.h"
#include "vocab/pages.h"

namespace lt {

namespace {

// One shape per strip slot, indexed by the STRIP_ constants: the piece's width on the normal and
// the wide screen, then its height. Drawers take colour C's piece from source row C × height, so a
// strip stacks one piece per key colour. Slot 6 holds the 5 × 5 corners, read from row C × 5 in
// draw_page_key_frame.
constexpr StripShape kStrips[NUM_VM_BITMAPS] = {
    {79, 99, 90, KEY_COLOURS},   // 0 key face
    {68, 85, 70, KEY_COLOURS},   // 1 menu key
    {68, 85, 70, KEY_COLOURS},   // 2 menu key, second style
    {138, 172, 70, KEY_COLOURS}, // 3 wide menu key
    {208, 260, 70, KEY_COLOURS}, // 4 pair of menu keys
    {208, 260, 70, KEY_COLOURS}, // 5 extra-wide menu key
    {5, 5, 5, 32},               // 6 corners
    {379, 474, 11, KEY_COLOURS}, // 7 bottom strip, types 2 and 4
    {8, 8, 185, KEY_COLOURS},    // 8 right strip
    {127, 159, 11, KEY_COLOURS}, // 9 bottom strip, type 3
    {80, 100, 11, KEY_COLOURS},  // 10 bottom strip, type 1
    {56, 70, 50, KEY_COLOURS},   // 11 keyboard key
    {79, 99, 90, KEY_COLOURS},   // 12 status face
};

// draw_text passes on at most one less than this, 1024 characters; longer text is cut once the
// check fails.
constexpr size_t C2W_BUFFER = 1025;

// Colours of the sequence badges; each holds white at 4.5:1 or more.
constexpr int BADGE_CHOSEN = 199;    // (0, 102, 204), 5.6:1
constexpr int BADGE_COMPLETE = 202;  // (0, 102, 51), 7.1:1
constexpr int BADGE_DEAD_END = 215;  // (238, 0, 0), 4.5:1

// Text colour that reads on a fill: black on light, white on dark.
int text_colour_on(int fill) {
    const QRgb c = palette_rgb(fill);
    // Weighted luminance from 0 to 255. Badge colour 199, (0, 102, 204), gives (102 × 587 + 204 ×
    // 114) / 1000 = 83, below 110, so its text is white.
    const int lum = (qRed(c) * 299 + qGreen(c) * 587 + qBlue(c) * 114) / 1000;
    return lum < 110 ? PAL_WHITE : PAL_BLACK;
}

QRect inclusive(int x1, int y1, int x2, int y2) {
    // Takes two corners in either order, both inclusive. (10, 5, 2, 8) swaps x to give the
    // rectangle from (2, 5) to (10, 8), 9 pixels wide and 4 high.
    if (x2 < x1) std::swap(x1, x2);
    if (y2 < y1) std::swap(y1, y2);
    return QRect(QPoint(x1, y1), QPoint(x2, y2));
}

// Height of the right strip of a page key type (types 2 and 4 use the whole piece).
int right_strip_height(int type, int key_h) {
    // Types 2 and 4 take the whole 185-row right strip piece. Unknown types follow the key height
    // less the 4-row bottom lip, never below 0.
    switch (type) {
        case 2:
        case 4: return 185;
        case 3: return 111;
        case 1: return 79;
        default: return std::max(0, key_h - 4);
    }
}

int bottom_strip_slot(int type) {
    // Types 2 and 4 share the large bottom strip and type 3 takes the medium one; type 1 and any
    // other value fall to the small strip.
    switch (type) {
        case 2:
        case 4: return STRIP_BOTTOM_LARGE;
        case 3: return STRIP_BOTTOM_MEDIUM;
        default: return STRIP_BOTTOM_SMALL;
    }
}

// Page keys are types 1 to 4. Types 0, 5, 6 and 8 are menu faces, drawn whole from one strip piece
// (face_slot), which changes their footprint, frame and body inset.
bool is_page_type(int type) { return type >= 1 && type <= 4; }
bool is_menu_face_type(int type) { return type == 0 || type == 5 || type == 6 || type == 8; }

// Same 0 to 30 range as key_fill_colour, applied to the face itself before its colour picks a
// strip row.
int clamp_colour(int c) { return c < 0 ? 0 : c > KEY_COLOURS - 1 ? KEY_COLOURS - 1 : c; }

// Fills n pixels with c, sixteen at a time in aligned 16-byte stores where the
// processor has SSE2.
inline void fill_pixels(QRgb* p, size_t n, QRgb c) {
#if defined(__SSE2__)
    // _mm_store_si128 needs a 16-byte aligned address, so single pixels are written until p is
    // aligned. From an aligned start, n = 37 writes two 16-pixel blocks, one 4-pixel store and one
    // last pixel.
    while (n && (reinterpret_cast<uintptr_t>(p) & 15u)) {
        *p++ = c;
        --n;
    }
    const __m128i v = _mm_set1_epi32(static_cast<int>(c));
    for (; n >= 16; n -= 16, p += 16) {
        __m128i* q = reinterpret_cast<__m128i*>(p);
        _mm_store_si128(q, v);
        _mm_store_si128(q + 1, v);
        _mm_store_si128(q + 2, v);
        _mm_store_si128(q + 3, v);
    }
    for (; n >= 4; n -= 4, p += 4) _mm_store_si128(reinterpret_cast<__m128i*>(p), v);
    while (n--) *p++ = c;
#else
    std::fill_n(p, n, c);
#endif
}

template <typename T>
void put_bytes(std::string& s, T v) {
    // Appends the raw bytes of v, so keys built this way match only when every field matches bit
    // for bit.
    s.append(reinterpret_cast<const char*>(&v), sizeof v);
}

// Label text size and icon size per key type.
int label_size(int type) {
    // Label text size for a key type: 5 for types 2 and 4, 2 for type 3, 1 for every other type.
    switch (type) {
        case 2:
        case 4: return 5;
        case 3: return 2;
        default: return 1;
    }
}

}  // namespace

// An out-of-range slot reads slot 0's shape instead of going past the table.
const StripShape& strip_shape(int slot) { return kStrips[(slot >= 0 && slot < NUM_VM_BITMAPS) ? slot : 0]; }

std::string strip_path(int slot, bool wide) {
    char buf[64];
    // Slot 7 on the wide screen names STRIP07W.png; strip() maps the path to a real file through
    // dev_.paths.
    std::snprintf(buf, sizeof buf, "SYSTEM\\BITMAPS\\STRIP%02d%s.png", slot, wide ? "W" : "");
    return buf;
}

std::string resource_image_path(int id, bool wide) {
    // The message frame has its own file names; every other id gives SCROLL<id>.png whatever the
    // width.
    if (id == RES_MESSAGE_FRAME) return wide ? "SYSTEM\\BITMAPS\\MSGFRAMEW.png" : "SYSTEM\\BITMAPS\\MSGFRAME.png";
    char buf[64];
    std::snprintf(buf, sizeof buf, "SYSTEM\\BITMAPS\\SCROLL%d.png", id);
    return buf;
}

QRect key_rect(const KeyFace& k, bool wide, int grid_top) {
    // Types outside the table count as type 1. Activity keys use their own type's geometry with
    // the grid top fixed at 4.
    const int type = (k.type >= 0 && k.type < KEYTYPES) ? k.type : 1;
    const KeyGeometry g = key_geometry(type, wide, k.activity ? 4 : grid_top);
    int cx, cy;
    // A face with both x and y set is placed there. Otherwise activity keys stand in one row at y
    // 4, with columns on type 1's pitch, and grid keys sit at the grid origin plus row and column
    // pitches. The insets then move the corner into the cell.
    if (k.x >= 0 && k.y >= 0) {
        cx = k.x;
        cy = k.y;
    } else if (k.activity) {
        const KeyGeometry a = key_geometry(1, wide);
        cx = 1 + k.col * a.col_pitch;
        cy = 4;
    } else {
        cx = g.x0 + k.col * g.col_pitch;
        cy = g.y0 + k.row * g.row_pitch;
    }
    return QRect(cx + g.inset_x, cy + g.inset_y, g.width, g.height);
}

// ---- the drawing context ---------------------------------------------------------

Screen::Context::Context(Screen& s) : s_(s) {
    // The mutex is recursive and stays held until the destructor, so one thread may nest Contexts
    // while other threads wait.
    s_.mutex_.lock();
    const std::thread::id me = std::this_thread::get_id();
    // Only the first Context of the owning thread is outer. It alone resets pending_ and later
    // reports it, so nested draws add up to one report.
    outer_ = !(s_.depth_ > 0 && s_.owner_.load() == me);
    if (s_.painting_ && s_.owner_.load() == me) {
        // Drawing from inside a paint of the same thread.
        std::thread::id owner = s_.owner_.load();
        LT_CHECK(s_.dev_, "idThread != s_idThread" && me != owner);
    }
    if (outer_) {
        s_.owner_ = me;
        s_.pending_ = QRect();
    }
    ++s_.depth_;
    // Every drawing context first makes the image match the current width. When that rebuilds the
    // image, pending_ becomes the whole screen and the outer Context reports it.
    s_.ensure_created_locked();
    // The scan highlight leaves the screen while the device thread draws.
    scan_ = outer_ && me == s_.device_thread_ && s_.dev_.scanning;
    if (scan_) s_.dev_.scanning->screen_change_begins();
}

Screen::Context::~Context() {
    // Teardown runs in reverse: the scan bracket ends, the depth drops, and only the outer Context
    // reports, before the mutex is released.
    if (scan_ && s_.dev_.scanning) s_.dev_.scanning->screen_change_ends();
    --s_.depth_;
    if (outer_) {
        // Changes are clipped to the image. The host takes exclusive right and bottom, so QRect(0,
        // 0, 10, 4), whose right() is 9, becomes Rect{0, 0, 10, 4}.
        const QRect r = s_.pending_.intersected(s_.image_.rect());
        s_.pending_ = QRect();
        s_.owner_ = std::thread::id();
        if (!r.isEmpty()) {
            if (std::this_thread::get_id() == s_.device_thread_) {
                s_.dev_.host.invalidate(Rect{r.left(), r.top(), r.right() + 1, r.bottom() + 1});
            } else {
                // Another thread drew (the switch lamps from the timer tick): the
                // device thread reports it at its next idle step.
                s_.deferred_ = s_.deferred_.united(r);
                s_.dev_.host.wake();
            }
        }
    }
    s_.mutex_.unlock();
}

void Screen::Context::changed(const QRect& r) {
    // Unlike Screen::changed there is no target to skip here: a Context only draws on image_.
    s_.pending_ = s_.pending_.united(r);
    s_.note_changed(r);
}

// ---- construction, bitmap ------------------------------------------------------------

Screen::Screen(Device& dev) : dev_(dev), device_thread_(std::this_thread::get_id()) { marks_.fill(KEY_MARK_DRAWN); }

// Runs on the device thread between waits. It reports what other threads drew, redraws the switch
// lamps when the key handler says they are due, and draws the first screen if nothing has.
void Screen::idle() {
    QRect r;
    {
        // The lock covers only taking deferred_, so the host is invalidated without the screen
        // held.
        std::lock_guard<std::recursive_mutex> g(mutex_);
        r = deferred_;
        deferred_ = QRect();
    }
    if (!r.isEmpty()) dev_.host.invalidate(Rect{r.left(), r.top(), r.right() + 1, r.bottom() + 1});
    if (dev_.keys && dev_.keys->take_indicator_due()) redraw_switch_indicator();
    // The first screen, when nothing has drawn one by the first wait.
    if (!first_screen_drawn_) redraw_all();
}

Screen::~Screen() = default;

// Follows the current setting; the image follows created_wide_, which catches up at the next
// ensure_created_locked.
bool Screen::wide() const { return dev_.globals.WideScreen != 0; }
int Screen::width() const { return wide() ? SCREEN_WIDTH_WIDE : SCREEN_WIDTH_NORMAL; }

void Screen::create() {
    std::lock_guard<std::recursive_mutex> g(mutex_);
    ensure_created_locked();
}

bool Screen::created() const {
    std::lock_guard<std::recursive_mutex> g(mutex_);
    return created_;
}

// Caller holds mutex_. Nothing happens while the image exists at the current width; a width change
// rebuilds it in the background colour.
void Screen::ensure_created_locked() {
    const bool w = wide();
    if (created_ && created_wide_ == w) return;
    image_ = QImage(w ? SCREEN_WIDTH_WIDE : SCREEN_WIDTH_NORMAL, SCREEN_HEIGHT, QImage::Format_RGB32);
    image_.fill(palette_rgb(PAL_BACKGROUND));
    created_ = true;
    created_wide_ = w;
    // The strips and resource images follow the screen width.
    for (Strip& s : strips_) s = Strip{};
    // Cached faces, resources and standing-key records hold pixels of the old width, and the
    // volume key position belongs to the old layout, so all are dropped together.
    resources_.clear();
    faces_.clear();
    face_cache_.clear();
    face_cache_bytes_ = 0;
    onscreen_.clear();
    volume_x_ = volume_y_ = volume_code_ = -1;
    pending_ = image_.rect();
}

// Each slot is tried once. A missing or unreadable file leaves a null image, so nullptr comes back
// until reload_strips or a width change resets the slot. s.wide records the width the piece was
// loaded for.
const QImage* Screen::strip(int slot) {
    if (!LT_CHECK(dev_, "bmp_index < NUM_VM_BITMAPS" && slot >= 0 && slot < NUM_VM_BITMAPS)) return nullptr;
    Strip& s = strips_[size_t(slot)];
    if (!s.tried) {
        s.tried = true;
        s.wide = created_wide_;
        QImage img;
        const std::filesystem::path p = dev_.paths.map(strip_path(slot, s.wide));
        if (!p.empty() && load_image_file(img, p)) s.image = img.convertToFormat(QImage::Format_RGB32);
    }
    return s.image.isNull() ? nullptr : &s.image;
}

// Makes every strip and resource be read again at next use, and drops the cached faces built from
// their old pixels. Standing-key records and icon caches are kept.
void Screen::reload_strips() {
    std::lock_guard<std::recursive_mutex> g(mutex_);
    for (Strip& s : strips_) s = Strip{};
    resources_.clear();
    face_cache_.clear();
    face_cache_bytes_ = 0;
}

const QImage* Screen::resource(int id) {
    // A failed load is stored too, as a null image, so a missing file is looked for only once per
    // width change or reload_strips.
    auto it = resources_.find(id);
    if (it == resources_.end()) {
        QImage img;
        const std::filesystem::path p = dev_.paths.map(resource_image_path(id, created_wide_));
        if (!p.empty() && load_image_file(img, p)) img = img.convertToFormat(QImage::Format_RGB32);
        it = resources_.emplace(id, img).first;
    }
    return it->second.isNull() ? nullptr : &it->second;
}

// Lends the image to f under the lock. painting_ and owner_ are set for the call and restored
// afterwards, so nested paints leave the outer values in place; the Context constructor checks
// them when the same thread draws during f. Returns 0 before the image exists.
int Screen::paint(const std::function<void(const QImage&)>& f) {
    std::lock_guard<std::recursive_mutex> g(mutex_);
    if (!created_) return 0;
    const std::thread::id prev = owner_.load();
    const bool was = painting_;
    painting_ = true;
    owner_ = std::this_thread::get_id();
    f(image_);
    painting_ = was;
    owner_ = prev;
    return 1;
}

// Creates the image if needed and returns a deep copy, usable after the lock is released.
QImage Screen::snapshot() {
    std::lock_guard<std::recursive_mutex> g(mutex_);
    ensure_created_locked();
    return image_.copy();
}

// Alpha is forced opaque before comparing. A pixel of (0, 102, 204) gives 199; (1, 102, 204) has
// 199 as nearest but no exact match, so -1.
int Screen::palette_index_at(int x, int y) {
    std::lock_guard<std::recursive_mutex> g(mutex_);
    if (!created_ || x < 0 || y < 0 || x >= image_.width() || y >= image_.height()) return -1;
    const QRgb c = image_.pixel(x, y) | 0xFF000000u;
    const int i = nearest_palette_index(c);
    return (palette_rgb(i) | 0xFF000000u) == c ? i : -1;
}

// The off-screen target when one is given, else the screen image.
QImage& Screen::surface(QImage* target) { return target ? *target : image_; }

void Screen::changed(const QRect& r, QImage* target) {
    // Drawing into a target is never reported or tracked; only changes to image_ reach pending_
    // and the standing-key records.
    if (target) return;
    pending_ = pending_.united(r);
    note_changed(r);
}

// A change overlapping a standing key's footprint drops that key's record, so its next
// draw_key_locked repaints it instead of treating it as already shown.
void Screen::note_changed(const QRect& r) {
    if (r.isEmpty()) return;
    for (auto it = onscreen_.begin(); it != onscreen_.end();) {
        if (it->second.foot.intersects(r)) it = onscreen_.erase(it);
        else ++it;
    }
}

// Drops rendered faces and standing-key records, so each key is rendered again at its next draw;
// faces_ and the marks are kept.
void Screen::forget_key_caches() {
    std::lock_guard<std::recursive_mutex> g(mutex_);
    face_cache_.clear();
    face_cache_bytes_ = 0;
    onscreen_.clear();
}

void Screen::sync_icon_generation() {
    // Without an icon library the generation is 0. Any change drops every cache holding icon
    // pixels, and face keys carry the generation, so standing records made under the old one stop
    // matching too.
    const uint64_t gen = dev_.icons ? dev_.icons->generation() : 0;
    if (gen == icon_generation_) return;
    icon_generation_ = gen;
    icon_cache_.clear();
    box_cache_.clear();
    face_cache_.clear();
    face_cache_bytes_ = 0;
}

// ---- primitives ----------------------------------------------------------------------

void Screen::fill(QImage& img, const QRect& rect, int colour) {
    const QRect r = rect.intersected(img.rect());
    if (r.isEmpty()) return;
    // Indexed images take the palette index itself as the byte and 32-bit images take the index's
    // RGB; any other format goes through QPainter.
    if (img.format() == QImage::Format_Indexed8) {
        for (int y = r.top(); y <= r.bottom(); ++y)
            std::memset(img.scanLine(y) + r.left(), colour & 0xFF, size_t(r.width()));
        return;
    }
    if (img.depth() == 32) {
        const QRgb c = palette_rgb(colour);
        const qsizetype bpl = img.bytesPerLine();
        uchar* base = img.bits();
        // When the rectangle spans whole rows and rows have no padding, they are contiguous and
        // filled as one run of width × height pixels.
        if (r.left() == 0 && r.width() == img.width() && bpl == qsizetype(img.width()) * 4) {
            // Whole lines: one run.
            fill_pixels(reinterpret_cast<QRgb*>(base + r.top() * bpl), size_t(r.width()) * size_t(r.height()), c);
            return;
        }
        for (int y = r.top(); y <= r.bottom(); ++y)
            fill_pixels(reinterpret_cast<QRgb*>(base + y * bpl) + r.left(), size_t(r.width()), c);
        return;
    }
    QPainter p(&img);
    p.fillRect(r, QColor::fromRgb(palette_rgb(colour)));
}

// Corners are inclusive and in any order. A target is filled without a Context and without any
// report.
void Screen::fill_rect(int x1, int y1, int x2, int y2, int colour, QImage* target) {
    const QRect r = inclusive(x1, y1, x2, y2);
    if (target) {
        fill(*target, r, colour);
        return;
    }
    Context ctx(*this);
    fill(image_, r, colour);
    ctx.changed(r);
}

// Inverts the RGB bits and keeps alpha opaque; image_ is always Format_RGB32, so its rows hold
// QRgb values.
void Screen::invert_rect(int x1, int y1, int x2, int y2) {
    Context ctx(*this);
    const QRect r = inclusive(x1, y1, x2, y2).intersected(image_.rect());
    for (int y = r.top(); y <= r.bottom(); ++y) {
        QRgb* line = reinterpret_cast<QRgb*>(image_.scanLine(y));
        for (int x = r.left(); x <= r.right(); ++x) line[x] = (~line[x] & 0x00FFFFFFu) | 0xFF000000u;
    }
    ctx.changed(r);
}

// The source is copied out first, so source and destination may overlap. Pixels moved beyond the
// image are lost and the uncovered part keeps its old pixels; only the visible destination is
// reported.
void Screen::scroll_region(const QRect& rect, int dx, int dy) {
    Context ctx(*this);
    const QRect src = rect.intersected(image_.rect());
    if (src.isEmpty()) return;
    const QImage copy = image_.copy(src);
    const QRect dst = src.translated(dx, dy);
    const QRect vis = dst.intersected(image_.rect());
    for (int y = vis.top(); y <= vis.bottom(); ++y) {
        const QRgb* s = reinterpret_cast<const QRgb*>(copy.constScanLine(y - dst.top())) + (vis.left() - dst.left());
        std::memcpy(reinterpret_cast<QRgb*>(image_.scanLine(y)) + vis.left(), s, size_t(vis.width()) * 4);
    }
    ctx.changed(vis);
}

// Copies src_rect of src to (x, y) of dst (clipped). 32-bit source; the target
// may be 32-bit or (for tests and reports) another 32-bit format.
static void blit(QImage& dst, int x, int y, const QImage& src, QRect src_rect) {
    // The source rectangle is clipped to the source, then the destination to dst. With x = -3 the
    // first visible column is 0, and copying starts 3 columns into src_rect.
    src_rect = src_rect.intersected(src.rect());
    QRect d(x, y, src_rect.width(), src_rect.height());
    const QRect vis = d.intersected(dst.rect());
    if (vis.isEmpty()) return;
    // Non-32-bit targets are drawn through QPainter, which converts formats; 32-bit ones take one
    // row memcpy of QRgb values per line.
    if (dst.depth() != 32) {
        QPainter p(&dst);
        p.drawImage(vis.topLeft(), src, src_rect.translated(vis.left() - d.left(), vis.top() - d.top()));
        return;
    }
    const qsizetype sbpl = src.bytesPerLine(), dbpl = dst.bytesPerLine();
    const uchar* sbase = src.constBits();
    uchar* dbase = dst.bits();
    for (int yy = vis.top(); yy <= vis.bottom(); ++yy) {
        const QRgb* s = reinterpret_cast<const QRgb*>(sbase + (src_rect.top() + (yy - d.top())) * sbpl) +
                        src_rect.left() + (vis.left() - d.left());
        std::memcpy(reinterpret_cast<QRgb*>(dbase + yy * dbpl) + vis.left(), s, size_t(vis.width()) * 4);
    }
}

// With a target the piece is copied without a Context, after making the screen so that strip()
// loads at the current width. On the screen a missing strip draws and reports nothing.
void Screen::draw_strip_piece(int x, int y, int w, int h, int slot, int src_y, QImage* target, int src_x) {
    std::lock_guard<std::recursive_mutex> g(mutex_);
    if (target) {
        ensure_created_locked();
        if (const QImage* s = strip(slot)) blit(*target, x, y, *s, QRect(src_x, src_y, w, h));
        return;
    }
    Context ctx(*this);
    if (const QImage* s = strip(slot)) {
        blit(image_, x, y, *s, QRect(src_x, src_y, w, h));
        ctx.changed(QRect(x, y, w, h));
    }
}

void Screen::draw_resource_image(int x, int y, int w, int h, int id, int src_x, int src_y) {
    Context ctx(*this);
    const QImage* img = resource(id);
    if (!img) return;
    // On the wide screen, an image whose width differs from w has rows src_y to src_y + h - 1
    // taken across its full width and stretched to w; src_x is not used then.
    if (created_wide_ && img->width() != w) {
        // The image's full width stretched to w.
        const QImage part = img->copy(0, src_y, img->width(), h).scaled(w, h, Qt::IgnoreAspectRatio, Qt::FastTransformation);
        blit(image_, x, y, part, QRect(0, 0, w, h));
    } else {
        blit(image_, x, y, *img, QRect(src_x, src_y, w, h));
    }
    ctx.changed(QRect(x, y, w, h));
}

// Returns the x where the text ended; the report covers x to that end, one font cell high.
int Screen::draw_bitmap_text(int x, int y, int fg, int bg, int font, std::string_view text) {
    Context ctx(*this);
    const BitmapFont& f = dev_.fonts->bitmap_font(font);
    const int end = f.draw(image_, x, y, fg, bg, text);
    ctx.changed(QRect(x, y, end - x, f.shape().cell_h));
    return end;
}

// Text of 1025 characters or more is cut to 1024. A target is drawn without a Context; on the
// screen the report is the rectangle the fonts drew, not r.
QRect Screen::draw_text(int bg, int fg, int size, std::string_view text, const QRect& r, unsigned flags,
                        QImage* target) {
    // Text is converted for drawing through a buffer of 1025 characters.
    if (!LT_CHECK(dev_, "iLen < C2WBUFSIZE" && text.size() < C2W_BUFFER)) text = text.substr(0, C2W_BUFFER - 1);
    if (target) return dev_.fonts->draw_text(*target, bg, fg, size, text, r, flags);
    Context ctx(*this);
    const QRect done = dev_.fonts->draw_text(image_, bg, fg, size, text, r, flags);
    ctx.changed(done);
    return done;
}

// ---- icons -------------------------------------------------------------------------

const Screen::CachedIcon* Screen::icon_picture(std::string_view name, int size_class, int key_colour) {
    // Syncing first means a cache from an older icon generation is never read. At ICON_CACHE_MAX
    // entries the whole cache is cleared instead of evicting one entry.
    sync_icon_generation();
    IconKey key{std::string(name), size_class, key_colour};
    auto it = icon_cache_.find(key);
    if (it == icon_cache_.end()) {
        if (icon_cache_.size() >= ICON_CACHE_MAX) icon_cache_.clear();
        CachedIcon c;
        c.readable = dev_.icons->render_icon8(name, size_class, key_colour, c.image);
        const QList<QRgb> table = c.image.colorTable();
        // rgb turns the 8-bit picture into screen colours: its own colour table, made opaque, for
        // the indices it has, and the device palette for the rest.
        for (int i = 0; i < 256; ++i) c.rgb[size_t(i)] = i < table.size() ? (table[i] | 0xFF000000u) : palette_rgb(i);
        it = icon_cache_.emplace(std::move(key), std::move(c)).first;
    }
    // The pointer is used at once by the caller, before any later call can clear the icon cache.
    return &it->second;
}

void Screen::forget_icon_cache() {
    std::lock_guard<std::recursive_mutex> g(mutex_);
    icon_cache_.clear();
    box_cache_.clear();
    face_cache_.clear();
    face_cache_bytes_ = 0;
}

bool Screen::draw_icon_locked(QImage& dst, int x, int y, std::string_view name, bool transparent, QSize dest,
                              int key_colour, const QRect& clip) {
    // Names end at the first NUL, as in fixed-size records; an empty name draws nothing and
    // returns false.
    size_t z = name.find('\0');
    if (z != std::string_view::npos) name = name.substr(0, z);
    if (name.empty()) return false;
    // Large when the destination exceeds the small icon cell in either direction.
    const bool large = dest.width() > ICON_SMALL_W || dest.height() > ICON_SMALL_H;
    const int cls = dev_.icons->icon_size_class(name, large ? 1 : 0);
    if (cls == 0) return false;  // no picture of that name
    if (!LT_CHECK(dev_, "Incompatible Icon size" && (cls == ICON_SIZE_SMALL || cls == ICON_SIZE_LARGE))) return false;
    // Draw from the larger class when the destination is larger than the small cell.
    const int want = large ? ICON_SIZE_LARGE : ICON_SIZE_SMALL;
    const CachedIcon* cached = icon_picture(name, want, key_colour);
    // Returns false when nothing was rendered; otherwise the render's readable flag, even when
    // clipping leaves nothing to draw.
    if (cached->image.isNull()) return false;
    const bool readable = cached->readable;
    const QImage* pic = &cached->image;
    const QRect box = QRect(QPoint(x, y), dest).intersected(clip.isNull() ? dst.rect() : clip.intersected(dst.rect()));
    if (box.isEmpty()) return readable;
    const std::array<QRgb, 256>& table = cached->rgb;
    auto rgb_of = [&](uchar i) { return table[i]; };
    // Same size on a 32-bit target: indices map through the cached table, and index 255
    // (PAL_WHITE) is skipped when transparent, so the key body shows through.
    if (pic->size() == dest && dst.depth() == 32) {
        for (int yy = box.top(); yy <= box.bottom(); ++yy) {
            const uchar* s = pic->constScanLine(yy - y);
            QRgb* d = reinterpret_cast<QRgb*>(dst.scanLine(yy));
            for (int xx = box.left(); xx <= box.right(); ++xx) {
                const uchar i = s[xx - x];
                if (transparent && i == PAL_WHITE) continue;
                d[xx] = rgb_of(i);
            }
        }
        return readable;
    }
    // Stretched: a smooth scale of the picture, colour 255 transparent when
    // asked, kept for the key box it was made for.
    BoxKey bk{std::string(name), want, key_colour, transparent, dest.width(), dest.height()};
    // Stretched copies are keyed by name, class, colour, transparency and box size, so each key
    // size keeps its own; the cache is cleared whole at ICON_CACHE_MAX.
    auto found = box_cache_.find(bk);
    if (found == box_cache_.end()) {
        if (box_cache_.size() >= ICON_CACHE_MAX) box_cache_.clear();
        QImage argb(pic->size(), QImage::Format_ARGB32);
        for (int yy = 0; yy < pic->height(); ++yy) {
            const uchar* s = pic->constScanLine(yy);
            QRgb* d = reinterpret_cast<QRgb*>(argb.scanLine(yy));
            // Transparent white becomes alpha 0 before the smooth scale, so edges blend into the
            // key body instead of into white.
            for (int xx = 0; xx < pic->width(); ++xx) d[xx] = (transparent && s[xx] == PAL_WHITE) ? 0u : rgb_of(s[xx]);
        }
        found = box_cache_.emplace(std::move(bk), argb.scaled(dest, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)).first;
    }
    const QImage& scaled = found->second;
    QPainter p(&dst);
    // The clip keeps the scaled picture inside box, the part of the destination within both the
    // clip and the target.
    p.setClipRect(box);
    p.drawImage(QPoint(x, y), scaled);
    return readable;
}

// The report covers the whole destination box whether or not a picture was drawn.
bool Screen::draw_icon(int x, int y, std::string_view name, bool transparent, QSize dest, int key_colour,
                       QImage* target) {
    std::lock_guard<std::recursive_mutex> g(mutex_);
    if (target) {
        ensure_created_locked();
        return draw_icon_locked(*target, x, y, name, transparent, dest, key_colour, QRect());
    }
    Context ctx(*this);
    const bool ok = draw_icon_locked(image_, x, y, name, transparent, dest, key_colour, QRect());
    ctx.changed(QRect(QPoint(x, y), dest));
    return ok;
}

// ---- keys ------------------------------------------------------------------------------

int Screen::grid_top_now() const {
    const bool menu = dev_.menus->open();
    // The key grid screen (SpCom 2) lays out as type 1; otherwise the page's own layout type
    // decides.
    const int type = (dev_.status.SpCom == 2) ? 1 : (dev_.pages->layout_type());
    return grid_top(dev_, type, menu);
}

// With a target the key is rendered at the target's origin, with no caches, marks or faces. On the
// screen it goes through the full bookkeeping.
QRect Screen::draw_key(const KeyFace& key, QImage* target) {
    std::lock_guard<std::recursive_mutex> g(mutex_);
    if (target) {
        ensure_created_locked();
        return draw_key_locked(key, target, false);
    }
    Context ctx(*this);
    return draw_key_locked(key, nullptr, true);
}

QRect Screen::key_footprint(const KeyFace& k, const QRect& r) const {
    // Menu faces cover their whole strip piece, starting the insets before r. Page keys add up to
    // 8 columns of the gap on the right and 7 rows below for the shadow; a col_pitch of 80 with a
    // width of 76 adds 4 columns.
    if (is_menu_face_type(k.type)) {
        const KeyGeometry g = key_geometry(k.type, created_wide_);
        const StripShape& s = strip_shape(face_slot(k));
        return QRect(r.left() - g.inset_x, r.top() - g.inset_y, created_wide_ ? s.width_wide : s.width, s.height);
    }
    const KeyGeometry g = key_geometry(k.type, created_wide_);
    const int gap_x = std::max(0, g.col_pitch - g.width);
    return QRect(r.left(), r.top(), r.width() + std::min(8, gap_x), r.height() + 7);
}

// The strip slot a face type draws from. Type 0 uses the pair piece when alt is set; page keys and
// the status key use the key-face strip.
int Screen::face_slot(const KeyFace& k) const {
    switch (k.type) {
        case 0: return k.alt ? STRIP_MENU_PAIR : STRIP_MENU;
        case 5: return STRIP_MENU_WIDE;
        case 6: return STRIP_MENU_RING;
        case 8: return STRIP_MENU_XWIDE;
        default: return STRIP_KEY_FACE;
    }
}

QRect Screen::draw_key_locked(const KeyFace& in, QImage* target, bool remember) {
    KeyFace k = in;
    if (!LT_CHECK(dev_, "keytype >= 0 && keytype < KEYTYPES" && k.type >= 0 && k.type < KEYTYPES)) return QRect();
    // Rows above 4 or columns above 7 are ignored, giving an empty rectangle.
    if (k.row > 4 || k.col > 7 || k.row < 0 || k.col < 0) return QRect();
    // The colour is clamped before it reaches the fill colour, the cache key and the strip rows.
    k.colour = clamp_colour(k.colour);
    QImage& img = surface(target);
    const int top = grid_top_now();
    QRect r = key_rect(k, created_wide_, top);
    // Into a target the key is drawn at (0, 0), so the target need only be footprint-sized.
    if (target) r.moveTopLeft(QPoint(0, 0));
    const QRect foot = key_footprint(k, r);
    const int fill_colour = key_fill_colour(k.colour);
    // A status key that is hidden or blank is drawn as a plain key.
    const bool status = k.is_status_key() && !k.hidden && !k.blank;
    if (target) {
        render_key(img, k, r, foot, status, fill_colour);
        return foot;
    }
    // pointer_code identifies the key in faces_ and onscreen_.
    const int pc = k.pointer_code();
    sync_icon_generation();  // before the key is made: it names the generation
    std::string fkey = face_key(k, r, status);
    // skey adds the volume state, so a status key whose face is unchanged but whose volume or
    // speech setting moved is not taken as standing. fkey leaves the volume out because the bar is
    // drawn after the cached pixels.
    std::string skey = fkey;
    if (status) {
        put_bytes(skey, int(dev_.status.Volume));
        put_bytes(skey, int(dev_.status.EarVolume));
        put_bytes(skey, int(dev_.status.SpeechOn));
        put_bytes(skey, volume_earphone_);
    }
    auto on = onscreen_.find(pc);
    // Standing: this key was last drawn here with the same face and nothing has since changed its
    // footprint, so no pixels are touched and nothing is reported.
    const bool standing = remember && on != onscreen_.end() && on->second.foot == foot && on->second.key == skey;
    if (!standing) {
        const QRect vis = foot.intersected(img.rect());
        auto hit = face_cache_.find(fkey);
        if (hit != face_cache_.end()) {
            // Cached faces are copies of the visible footprint, so the copy goes back to the same
            // place.
            blit(img, vis.left(), vis.top(), hit->second, hit->second.rect());
        } else {
            render_key(img, k, r, foot, status, fill_colour);
            if (!vis.isEmpty()) {
                // The size limit is checked before adding, so the cache may pass FACE_CACHE_BYTES
                // by one entry before it is cleared whole.
                if (face_cache_bytes_ > FACE_CACHE_BYTES) {
                    face_cache_.clear();
                    face_cache_bytes_ = 0;
                }
                QImage kept = img.copy(vis);
                face_cache_bytes_ += size_t(kept.sizeInBytes()) + fkey.size();
                face_cache_.emplace(std::move(fkey), std::move(kept));
            }
        }
    }
    // The status key carries the volume bar; its position moves with the key, and the bar is drawn
    // again only when the face was.
    if (status) {
        volume_x_ = r.left();
        volume_y_ = r.top();
        volume_code_ = pc;
        volume_pressed_ = k.pressed;
        if (!standing) draw_volume_bar(img);
    }
    if (remember) {
        const int mc = k.drawn_mark_code();
        if (mc >= 0 && mc < KEY_CODES) {
            // Hidden, blank and greyed keys are marked blank; the greyed flag is kept only for a
            // greyed key that is otherwise drawn.
            marks_[size_t(mc)] = (k.hidden || k.blank || k.greyed) ? KEY_MARK_BLANK : KEY_MARK_DRAWN;
            greyed_[size_t(mc)] = k.greyed && !k.hidden && !k.blank;
        }
        // faces_ keeps the face unpressed, with its grid top, so highlight_key can redraw it
        // either way.
        KeyFace kept = k;
        kept.pressed = false;
        faces_[pc] = DrawnFace{std::move(kept), top};
        // A code that held the status key but now draws a plain key gives up the volume position.
        if (!status && volume_code_ == pc) volume_x_ = volume_y_ = volume_code_ = -1;
        if (!standing) {
            changed(foot, nullptr);
            onscreen_[pc] = OnScreen{std::move(skey), foot};
        }
    }
    return foot;
}

// Everything that shapes the pixels of a key's footprint.
std::string Screen::face_key(const KeyFace& k, const QRect& r, bool status) const {
    // Every field here changes the pixels, so two faces with equal keys can share a cached image.
    // The label length goes in before label and icon, so label "ab" with icon "c" differs from
    // label "a" with icon "bc". The icon generation makes a library change miss every old entry.
    std::string s;
    s.reserve(64 + k.label.size() + k.icon.size());
    put_bytes(s, r.left());
    put_bytes(s, r.top());
    put_bytes(s, r.width());
    put_bytes(s, r.height());
    const uint32_t bits = uint32_t(created_wide_) | uint32_t(status) << 1 | uint32_t(k.blank) << 2 |
                          uint32_t(k.hidden) << 3 | uint32_t(k.greyed) << 4 | uint32_t(k.pressed) << 5 |
                          uint32_t(k.alt) << 6 | uint32_t(dev_.status.ShowLabels != 0) << 7 |
                          uint32_t(dev_.status.LabelsOnTop != 0) << 8;
    put_bytes(s, bits);
    put_bytes(s, k.type);
    put_bytes(s, k.colour);
    put_bytes(s, k.sequence_position);
    put_bytes(s, k.sequence_mark);
    put_bytes(s, icon_generation_);
    put_bytes(s, uint32_t(k.label.size()));
    s += k.label;
    s += k.icon;
    return s;
}

// Draws a key from scratch into its footprint (no volume bar, no bookkeeping).
void Screen::render_key(QImage& img, const KeyFace& k, const QRect& r, const QRect& foot, bool status,
                        int fill_colour) {
    // Background of the whole footprint first: the key is redrawn from scratch.
    fill(img, foot, PAL_BACKGROUND);
    // A hidden key leaves only the background; a blank key leaves an empty outline.
    if (k.hidden) {
        // background only
    } else if (k.blank) {
        draw_blank_face(img, k, r);
    } else if (status) {
        // The status key draws from its own strip, shifted 2 right and 4 down when pressed and cut
        // to the footprint. Without that strip it falls back to a page key frame.
        const StripShape& s = strip_shape(STRIP_STATUS);
        const int sw = created_wide_ ? s.width_wide : s.width;
        const int dx = k.pressed ? 2 : 0, dy = k.pressed ? 4 : 0;
        if (const QImage* st = strip(STRIP_STATUS))
            blit(img, r.left() + dx, r.top() + dy, *st,
                 QRect(0, k.colour * s.height, std::min(sw, foot.width() - dx), std::min(s.height, foot.height() - dy)));
        else
            draw_page_key_frame(img, k, r.translated(dx, dy), fill_colour);
    } else if (is_menu_face_type(k.type)) {
        draw_menu_key_frame(img, k, foot);
    } else {
        draw_page_key_frame(img, k, k.pressed ? r.translated(2, 4) : r, fill_colour);
    }
    if (!k.hidden && !k.blank) {
        // Menu faces and the status key inset the body 2 at left and top, 3 at right and 4 at the
        // bottom; page keys inset it 1, 1, 2 and 5.
        QRect body = is_menu_face_type(k.type) || status ? r.adjusted(2, 2, -3, -4) : r.adjusted(1, 1, -2, -5);
        if (k.pressed) body.translate(2, 4);
        draw_key_contents(img, k, body, status);
        if (k.sequence_position > 0 || k.sequence_mark) draw_sequence_badges(img, k, body);
    }
    // Grey goes over the finished face, contents and badges included, but leaves the top-left
    // outline row and column untouched.
    if (k.greyed && !k.hidden) grey(img, QRect(r.left() + 1, r.top() + 1, r.width() - 1, r.height() - 1));
}

// A blank key: an empty well where a key could be, so the grid keeps its shape.
void Screen::draw_blank_face(QImage& img, const KeyFace& k, const QRect& r) {
    // A blank menu face leaves only background.
    if (is_menu_face_type(k.type)) return;
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing, true);
    QPainterPath path;
    // The rounded outline ends 4 rows above the bottom, where a page key's lip would be, so the
    // empty well lines up with real keys.
    path.addRoundedRect(QRectF(r).adjusted(0.5, 0.5, -0.5, -4.5), 5, 5);
    p.setPen(QPen(QColor::fromRgb(palette_rgb(247)), 1.0));
    p.setBrush(Qt::NoBrush);
    p.drawPath(path);
}

void Screen::draw_page_key_frame(QImage& img, const KeyFace& k, const QRect& r, int fill_colour) {
    const int C = k.colour;
    const int x = r.left(), y = r.top(), w = r.width(), h = r.height();
    const KeyGeometry g = key_geometry(k.type, created_wide_);
    // Body in the fill colour.
    fill(img, QRect(x + 1, y + 1, w - 2, h - 5), fill_colour);
    // Right strip (outline and shadow), kept inside the gap to the next key.
    const int gap = std::max(1, std::min(8, g.col_pitch - g.width + 1 - (k.pressed ? 2 : 0)));
    // A pressed key has moved down 4, so its strip shortens to h - 4; otherwise it takes the
    // type's height, at most 6 rows past the key.
    const int rh = k.pressed ? h - 4 : std::min(right_strip_height(k.type, h), h + 6);
    if (const QImage* s = strip(STRIP_RIGHT)) {
        const StripShape& sh = strip_shape(STRIP_RIGHT);
        blit(img, x + w - 1, y, *s, QRect(0, C * sh.height, k.pressed ? 1 : gap, rh));
    } else {
        fill(img, QRect(x + w - 1, y, 1, h - 4), PAL_OUTLINE);
    }
    // Bottom strip (lip, outline, shadow); its last 8 columns come from the
    // piece's right end so that a wide piece keeps its end on any width.
    const int bslot = bottom_strip_slot(k.type);
    // A pressed key keeps only 4 rows of lip, having moved down into the rest.
    const int bh = k.pressed ? 4 : 11;
    if (const QImage* s = strip(bslot)) {
        const StripShape& sh = strip_shape(bslot);
        const int pw = created_wide_ ? sh.width_wide : sh.width;
        const int sy = C * sh.height;
        // For a key 60 wide on an 80-wide piece, columns 0 to 51 go first, then the piece's
        // columns 72 to 79 at x + 52. A key wider than the piece gets the piece once, not
        // stretched.
        if (w <= pw) {
            const int tail = std::min(8, w);
            blit(img, x, y + h - 4, *s, QRect(0, sy, w - tail, bh));
            blit(img, x + w - tail, y + h - 4, *s, QRect(pw - tail, sy, tail, bh));
        } else {
            blit(img, x, y + h - 4, *s, QRect(0, sy, pw, bh));
        }
    } else {
        fill(img, QRect(x, y + h - 1, w, 1), PAL_OUTLINE);
        fill(img, QRect(x, y + h - 4, w - 1, 3), fill_colour);
    }
    // Outline along the top and the left, then the corner.
    fill(img, QRect(x + 5, y, w - 6, 1), PAL_OUTLINE);
    fill(img, QRect(x, y + 5, 1, h - 9), PAL_OUTLINE);
    // The 5 × 5 corner of colour C covers the top left, where both outlines start 5 pixels in.
    if (const QImage* s = strip(STRIP_CORNER)) blit(img, x, y, *s, QRect(0, C * 5, 5, 5));
}

// Blits the colour's row of the face's strip, shifted 2 and 4 and cropped by the same when pressed
// so it stays inside the footprint. Without the strip it draws an outline box in the key geometry.
void Screen::draw_menu_key_frame(QImage& img, const KeyFace& k, const QRect& cell) {
    const int slot = face_slot(k);
    const StripShape& sh = strip_shape(slot);
    const int pw = created_wide_ ? sh.width_wide : sh.width;
    const int dx = k.pressed ? 2 : 0, dy = k.pressed ? 4 : 0;
    if (const QImage* s = strip(slot)) {
        blit(img, cell.left() + dx, cell.top() + dy, *s,
             QRect(0, k.colour * sh.height, pw - dx, sh.height - dy));
    } else {
        const KeyGeometry g = key_geometry(k.type, created_wide_);
        QRect r(cell.left() + g.inset_x + dx, cell.top() + g.inset_y + dy, g.width, g.height);
        fill(img, r, PAL_OUTLINE);
        fill(img, r.adjusted(1, 1, -1, -1), key_fill_colour(k.colour));
    }
}

void Screen::draw_key_contents(QImage& img, const KeyFace& k, const QRect& body, bool status) {
    const int fill_colour = key_fill_colour(k.colour);
    const int ink = text_colour_on(fill_colour);
    const bool show_labels = dev_.status.ShowLabels != 0;
    const bool on_top = dev_.status.LabelsOnTop != 0;
    std::string icon = k.icon;
    if (size_t z = icon.find('\0'); z != std::string::npos) icon.resize(z);
    // TEXT_ICON as the icon name means the label alone is drawn.
    const bool text_icon = icon == TEXT_ICON;
    std::string label = k.label;
    if (size_t z = label.find('\0'); z != std::string::npos) label.resize(z);
    Fonts& fonts = *dev_.fonts;

    // A menu face with a label and no icon is drawn this way too; a page key without an icon falls
    // through to the label placement below.
    if (text_icon || (icon.empty() && !label.empty() && !is_page_type(k.type))) {
        // The label fills the key: centred, broken into words; a smaller size
        // when a word of it is wider than the key.
        int size = is_page_type(k.type) && k.type != 1 ? 5 : (k.type == 1 ? 2 : 1);
        const int room = body.width() - 4;
        auto widest_word = [&](int sz) {
            int w = 0;
            size_t a = 0;
            while (a < label.size()) {
                size_t b = label.find_first_of(" \r\n", a);
                if (b == std::string::npos) b = label.size();
                if (b > a) w = std::max(w, fonts.measure_text(std::string_view(label).substr(a, b - a), sz).width());
                a = b + 1;
            }
            return w;
        };
        // Sizes step down: types 2 to 4 start at 5, type 1 at 2 and others at 1. A widest word
        // past room moves 5 to 2 and any other size to 0, then to 0 if still too wide; a type 3
        // word 120 wide with room 70 tries 2, then 0.
        if (widest_word(size) > room) size = (size == 5) ? 2 : 0;
        if (widest_word(size) > room) size = 0;
        fonts.draw_text(img, fill_colour, ink, size, label, body.adjusted(2, 1, -2, -1),
                        DT_CENTER | DT_VCENTER | DT_WORDBREAK | DT_TRANSPARENT);
        return;
    }
    // Only a label strip near the status key's bottom is drawn here, and only when labels are
    // shown; the volume bar is drawn over the key separately.
    if (status) {
        if (!label.empty() && show_labels)
            fonts.draw_text(img, fill_colour, ink, 1, label, QRect(body.left(), body.bottom() - 22, body.width(), 16),
                            DT_CENTER | DT_SINGLELINE | DT_VCENTER | DT_FIT | DT_TRANSPARENT);
        return;
    }
    const bool with_label = show_labels && !label.empty();
    const int lsize = label_size(k.type);
    // Label height is the text height plus 2, but at most a third of the body, leaving the rest to
    // the icon.
    const int lh = with_label ? std::min(fonts.text_height(lsize) + 2, body.height() / 3) : 0;
    QRect icon_area = body;
    QRect label_area;
    if (with_label) {
        if (on_top) {
            label_area = QRect(body.left(), body.top(), body.width(), lh);
            icon_area.setTop(body.top() + lh);
        } else {
            label_area = QRect(body.left(), body.bottom() - lh + 1, body.width(), lh);
            icon_area.setBottom(body.bottom() - lh);
        }
    }
    if (!icon.empty()) {
        // Native cell size when it fits (74 x 62 or 148 x 124), else scaled to fit.
        QSize cell = (k.type == 2 || k.type == 4 || k.type == 3) ? QSize(ICON_LARGE_W, ICON_LARGE_H)
                                                                  : QSize(ICON_SMALL_W, ICON_SMALL_H);
        QSize dest = cell;
        // The native cell is used when it fits, with 2 pixels of width to spare. Otherwise it
        // shrinks to the area less 2 on each axis, keeping its shape, and never below 1 × 1.
        if (cell.width() > icon_area.width() + 2 || cell.height() > icon_area.height()) {
            dest = cell.scaled(QSize(icon_area.width() - 2, icon_area.height() - 2), Qt::KeepAspectRatio);
            if (dest.width() < 1 || dest.height() < 1) dest = QSize(1, 1);
        }
        const int ix = icon_area.left() + (icon_area.width() - dest.width()) / 2;
        const int iy = icon_area.top() + (icon_area.height() - dest.height()) / 2;
        // Clipped to body, so a picture that still overhangs never reaches the frame.
        draw_icon_locked(img, ix, iy, icon, true, dest, k.colour, body);
    }
    if (with_label) {
        // Fitted first, so that the label stays centred (fitting by the draw
        // flags would align it left).
        fonts.fit_text(lsize, label, label_area.width() - 2);
        fonts.draw_text(img, fill_colour, ink, lsize, label, label_area,
                        DT_CENTER | DT_SINGLELINE | DT_VCENTER | DT_TRANSPARENT);
    }
}

void Screen::draw_sequence_badges(QImage& img, const KeyFace& k, const QRect& body) {
    // Colour by mark: 185 complete, 242 dead end, anything else the chosen-icon colour.
    int colour = BADGE_CHOSEN;
    if (k.sequence_mark == 185) colour = BADGE_COMPLETE;
    if (k.sequence_mark == 242) colour = BADGE_DEAD_END;
    // Diameter is 17 on type 1 and menu faces, 22 on the larger page keys, placed in the body's
    // top-right corner.
    const int d = k.type == 1 || !is_page_type(k.type) ? 17 : 22;
    const QRect dot(body.right() - d - 1, body.top() + 2, d, d);
    {
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing, true);
        p.setPen(QPen(QColor::fromRgb(palette_rgb(PAL_WHITE)), 1.5));
        p.setBrush(QColor::fromRgb(palette_rgb(colour)));
        p.drawEllipse(QRectF(dot).adjusted(0.5, 0.5, -0.5, -0.5));
    }
    std::string text;
    // The position number wins. Without one, a dead end shows x and a complete mark shows the tick
    // below.
    if (k.sequence_position > 0) text = std::to_string(k.sequence_position);
    else if (k.sequence_mark == 242) text = "x";
    if (text.empty() && k.sequence_mark == 185) {
        // The say-it key's badge: a tick drawn, not a letter of the text face.
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing, true);
        p.setPen(QPen(QColor::fromRgb(palette_rgb(PAL_WHITE)), d > 18 ? 2.5 : 2.0, Qt::SolidLine, Qt::RoundCap,
                      Qt::RoundJoin));
        const QRectF r = QRectF(dot).adjusted(d * 0.24, d * 0.28, -d * 0.22, -d * 0.26);
        const QPointF tick[3] = {{r.left(), r.center().y()}, {r.left() + r.width() * 0.38, r.bottom()}, {r.right(), r.top()}};
        p.drawPolyline(tick, 3);
        return;
    }
    dev_.fonts->draw_text(img, colour, PAL_WHITE, 1, text, dot.adjusted(0, 0, 1, 0),
                          DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_TRANSPARENT);
}

void Screen::grey(QImage& img, const QRect& rect) {
    const QRect r = rect.intersected(img.rect());
    if (r.isEmpty()) return;
    // Only 32-bit images are greyed; others are left as they are.
    if (img.depth() != 32) return;
    for (int y = r.top(); y <= r.bottom(); ++y) {
        // Checkered 8 x 8 pattern, rows alternating 0x55 and 0xAA: a set bit is
        // white (the pixel stays), a clear bit dark grey (AND 0x555555).
        const unsigned pattern = (y & 1) ? 0xAAu : 0x55u;
        QRgb* line = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = r.left(); x <= r.right(); ++x) {
            // The pattern reads bit 7 - (x mod 8) of the row's byte. On an 0x55 row, x = 0 reads 0
            // and is darkened while x = 1 reads 1 and stays, and the next row swaps them. White
            // 0xFFFFFF becomes 0x555555.
            const bool set = (pattern >> (7 - (x & 7))) & 1u;
            if (!set) line[x] = (line[x] & 0x00555555u) | 0xFF000000u;
        }
    }
}

// Same checker as grey, but both phases are painted, set bits with on and clear bits with off,
// replacing the pixels.
void Screen::pattern_rect(const QRect& rect, int on, int off) {
    Context ctx(*this);
    const QRect r = rect.intersected(image_.rect());
    if (r.isEmpty()) return;
    const QRgb con = palette_rgb(on), coff = palette_rgb(off);
    for (int y = r.top(); y <= r.bottom(); ++y) {
        const unsigned pattern = (y & 1) ? 0xAAu : 0x55u;
        QRgb* line = reinterpret_cast<QRgb*>(image_.scanLine(y));
        for (int x = r.left(); x <= r.right(); ++x) line[x] = ((pattern >> (7 - (x & 7))) & 1u) ? con : coff;
    }
    ctx.changed(r);
}

// The resource's last two rows are the thumb's foot: the rest is stretched to r less 2 rows, and
// the foot is placed unscaled at the bottom. With no resource, or one of 2 rows or fewer, a filled
// outline box is drawn.
void Screen::draw_scroll_thumb(const QRect& r) {
    Context ctx(*this);
    if (r.isEmpty()) return;
    if (const QImage* img = resource(RES_SCROLL_THUMB); img && img->height() > 2) {
        const int body_h = img->height() - 2;
        const QImage body = img->copy(0, 0, img->width(), body_h)
                                .scaled(r.width(), std::max(1, r.height() - 2), Qt::IgnoreAspectRatio, Qt::FastTransformation);
        blit(image_, r.left(), r.top(), body, body.rect());
        blit(image_, r.left(), r.bottom() - 1, *img, QRect(0, body_h, r.width(), 2));
    } else {
        fill(image_, r, PAL_OUTLINE);
        fill(image_, r.adjusted(1, 1, -1, -2), 250);
        fill(image_, QRect(r.left() + 1, r.bottom() - 1, r.width() - 2, 1), 252);
    }
    ctx.changed(r);
}

void Screen::grey_rect(const QRect& r) {
    Context ctx(*this);
    grey(image_, r);
    ctx.changed(r);
}

// Builds only the type, cell and activity flag needed to place the key, then greys the same inner
// area render_key greys, without touching marks or faces.
void Screen::grey_key(int type, int row, int col, bool activity) {
    if (!LT_CHECK(dev_, "keytype >= 0 && keytype < KEYTYPES" && type >= 0 && type < KEYTYPES)) return;
    Context ctx(*this);
    KeyFace k;
    k.type = type;
    k.row = row;
    k.col = col;
    k.activity = activity;
    const QRect r = key_rect(k, created_wide_, grid_top_now());
    const QRect g(r.left() + 1, r.top() + 1, r.width() - 1, r.height() - 1);
    grey(image_, g);
    ctx.changed(g);
}

int Screen::key_drawn_mark(int code) const {
    std::lock_guard<std::recursive_mutex> g(mutex_);
    // Out-of-range codes read as drawn.
    if (code < 0 || code >= KEY_CODES) return KEY_MARK_DRAWN;
    return marks_[size_t(code)];
}

// Setting a mark by hand clears the key's greyed flag.
void Screen::set_key_drawn_mark(int code, int mark) {
    std::lock_guard<std::recursive_mutex> g(mutex_);
    if (code >= 0 && code < KEY_CODES) {
        marks_[size_t(code)] = mark;
        greyed_[size_t(code)] = false;
    }
}

bool Screen::key_greyed(int code) const {
    std::lock_guard<std::recursive_mutex> g(mutex_);
    return code >= 0 && code < KEY_CODES && greyed_[size_t(code)];
}

// Forgets every drawn face, so highlight_key ignores all codes until keys are drawn again.
void Screen::forget_faces() {
    std::lock_guard<std::recursive_mutex> g(mutex_);
    faces_.clear();
    onscreen_.clear();
    highlighted_ = -1;
    volume_x_ = volume_y_ = volume_code_ = -1;
}

// While the keyboard shows and no menu is open, codes are keyboard key indices, 0 to 65, and each
// is redrawn pressed or released. The message window has its own code. Other codes redraw the
// remembered face with the pressed flag, and unknown, hidden and blank faces are left alone.
void Screen::highlight_key(int code, bool pressed) {
    std::lock_guard<std::recursive_mutex> g(mutex_);
    const bool menu = dev_.menus->open();
    if (keyboard_ && !menu && code != KEY_MESSAGE_WINDOW_CODE) {
        if (code < 0 || code >= N_QWRTY_KEYS) return;
        Context ctx(*this);
        keyboard_pressed_ = pressed ? code : -1;
        highlighted_ = pressed ? code : -1;
        draw_keyboard_key(image_, code, pressed);
        return;
    }
    if (code == KEY_MESSAGE_WINDOW_CODE) {
        highlighted_ = pressed ? code : -1;
        if (message_shown_) draw_message_window(message_text_, pressed);
        return;
    }
    auto it = faces_.find(code);
    if (it == faces_.end()) {
        // A release for a code no longer drawn still clears the highlight.
        if (!pressed && highlighted_ == code) highlighted_ = -1;
        return;
    }
    KeyFace k = it->second.face;
    if (k.hidden || k.blank) return;
    k.pressed = pressed;
    highlighted_ = pressed ? code : -1;
    Context ctx(*this);
    draw_key_locked(k, nullptr, true);
    // An open menu is told that its key was redrawn.
    if (menu && dev_.menus) dev_.menus->key_redrawn(code);
}

// ---- volume bar --------------------------------------------------------------------

void Screen::set_volume_key(int x, int y, int code) {
    std::lock_guard<std::recursive_mutex> g(mutex_);
    volume_x_ = x;
    volume_y_ = y;
    volume_code_ = code;
}

void Screen::draw_volume_bar(QImage& img) {
    if (volume_x_ < 0) return;
    const bool earphone = volume_earphone_;
    int volume = earphone ? int(dev_.status.EarVolume) : int(dev_.status.Volume);
    if (earphone) {
        // Out-of-range volumes are clamped to 0 to 20 once the check fails.
        if (!LT_CHECK(dev_, (dev_.status.EarVolume >= 0) && (dev_.status.EarVolume < 21)))
            volume = std::clamp(volume, 0, 20);
    } else if (!LT_CHECK(dev_, (dev_.status.Volume >= 0) && (dev_.status.Volume < 21))) {
        volume = std::clamp(volume, 0, 20);
    }
    const bool w = created_wide_;
    // The bar moves with a pressed key, by 2 and 4 like the face.
    const int bx = volume_x_ + (volume_pressed_ ? 10 : 8);
    const int by = volume_y_ + (volume_pressed_ ? 50 : 46);
    const QRect trough(bx, by, (w ? 78 : 58) + 1, 6);
    fill(img, trough, PAL_BACKGROUND);
    const int colour = dev_.status.SpeechOn ? PAL_VOLUME_ON : PAL_VOLUME_OFF;
    // Segments are 2 wide on a 3 pitch, or 3 wide on a 4 pitch on the wide screen. Volume 20 ends
    // at bx + 58 or bx + 78, the last column of the 59- or 79-wide trough.
    for (int i = 0; i < volume; ++i) fill(img, QRect(bx + (w ? 4 : 3) * i, by, w ? 3 : 2, 6), colour);
    changed(trough, nullptr);
}

// Does nothing while a menu is open or before a status key has placed the bar; the earphone choice
// persists for later draws.
void Screen::show_volume(bool earphone) {
    if (dev_.menus->open()) return;
    Context ctx(*this);
    if (volume_x_ < 0) return;
    volume_earphone_ = earphone;
    draw_volume_bar(image_);
}

// ---- whole screen ----------------------------------------------------------------------

bool Screen::message_frame_shown() const {
    if (dev_.menus->open()) return false;
    if (special_mode_) return false;
    // The key grid screen always has the window; otherwise a grid that starts below y 4 leaves it
    // room.
    if (dev_.status.SpCom == 2) return true;
    const int type = dev_.pages->layout_type();
    if (grid_top(dev_, type, false) > 4) return true;
    // A five-row grid fills the screen from the top: the toolbox page uses
    // every key, other type-1 pages leave row 0, columns 2 to 5 to the window.
    const int page = dev_.pages->current_page();
    return type == 1 && page != TOOLBOX_PAGE;
}

// Saves the drawn faces on a stack, so pop_faces can put them back.
void Screen::push_faces() {
    std::lock_guard<std::recursive_mutex> g(mutex_);
    kept_faces_.push_back(faces_);
}

// With restore false the saved set is discarded; an empty stack does nothing.
void Screen::pop_faces(bool restore) {
    std::lock_guard<std::recursive_mutex> g(mutex_);
    if (kept_faces_.empty()) return;
    if (restore) faces_ = std::move(kept_faces_.back());
    kept_faces_.pop_back();
}

// Draws img at p through QPainter, in any format, and reports its full rectangle.
void Screen::put_image(QPoint p, const QImage& img) {
    if (img.isNull()) return;
    Context ctx(*this);
    QPainter painter(&image_);
    painter.drawImage(p, img);
    ctx.changed(QRect(p, img.size()));
}

void Screen::clear_screen() {
    // clears_ counts every clear.
    ++clears_;
    {
        Context ctx(*this);
        // Everything drawn is gone, so the remembered faces, the highlight and the volume position
        // go with it.
        fill(image_, image_.rect(), PAL_BACKGROUND);
        ctx.changed(image_.rect());
        faces_.clear();
        highlighted_ = -1;
        volume_x_ = volume_y_ = volume_code_ = -1;
        message_shown_ = false;
        // The frame is drawn only where the layout leaves it room; message_shown_ then tells
        // redraw_all and highlight_key to fill in the text.
        if (message_frame_shown()) {
            const bool w = created_wide_;
            draw_resource_image(w ? 201 : 161, 4, w ? 399 : 319, 90, RES_MESSAGE_FRAME);
            message_shown_ = true;
        }
    }
    // From here on, idle() stops drawing a first screen.
    first_screen_drawn_ = true;
    // These calls come after the Context closes, so the whole-screen report is out before editors,
    // activities and the loop react.
    if (dev_.editors) dev_.editors->invalidate_frames();
    // What stood on the screen must be drawn again: the activity row and the
    // message window text.
    if (dev_.activities) dev_.activities->row_needs_drawing();
    if (dev_.loop) dev_.loop->window_changed = true;
}

void Screen::set_special_mode(bool on) { special_mode_ = on; }

// The Context spans the whole redraw, so the host gets one report. An open menu is drawn over
// everything else; otherwise the keyboard, then the key grid with its activity row, then the page
// keys, in that order.
void Screen::redraw_all() {
    Context ctx(*this);
    clear_screen();
    const bool menu = dev_.menus->open();
    if (keyboard_ && !menu) {
        draw_keyboard();
    } else if (dev_.status.SpCom == 2 && !menu) {
        dev_.activities->draw_activity_row();
        draw_key_grid();
    } else if (!menu) {
        dev_.pages->draw_page_keys();
    } else {
        dev_.menus->redraw();
    }
    // The text returns to the window: the main editor redraws itself when it owns the window,
    // otherwise the stored message text is drawn.
    if (message_shown_) {
        Editor* e = dev_.editors ? dev_.editors->crntedit : nullptr;
        if (e && e->kind() == EDITOR_MAIN) e->redraw(true);
        else draw_message_window(message_text_, false);
    }
    // Switch users always see the switch lamps; others when a line changes.
    const int method = dev_.status.SelTech;
    if (method == 1 || method == 2 || method == 4) redraw_switch_indicator();
}

}  // namespace lt
