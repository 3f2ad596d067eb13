/*
 * Turns picture files into scene bitmaps fitted to the key area, stores them as a JPEG picture and
 * thumbnail under SCENES, and reads, lists, names and deletes them there; it also reads and writes
 * the 32-byte definition a page keeps for its scene. VisualScene holds two kinds of state. The
 * first is the last converted picture (image_, placement_, rotation_), which scene_save writes, so
 * a successful conversion must come before a save. The second is the page scene set by load (def_,
 * transparency_), with a one-entry cache of its decoded picture (loaded_, loaded_name_) and a copy
 * scaled to the last drawn rectangle (scaled_); covers, screen_rect and draw_under_page read this
 * loaded definition. scene_save, scene_delete and load drop the cache when it holds the scene they
 * touch, so the next draw reads the file again.
 */
#include "pictures/visual_scene.h"

#include <QBuffer>
#include <QByteArray>
#include <QPainter>
#include <QTransform>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "core/check.h"
#include "core/cp1252.h"
#include "core/device.h"
#include "core/paths.h"
#include "core/texts.h"
#include "pictures/picture_import.h"
#include "screen/geometry.h"
#include "screen/screen.h"
#include "vocab/pages.h"

namespace fs = std::filesystem;

namespace lt {

// The whole set is shown as it stands in the bad-character message built by check_scene_name.
const char kSceneNameExtra[] = "$\x91^&-_{}~!#()";

namespace {

// The longest scene path scene_save accepts, and also the cut applied to the file part in
// scene_name_base.
constexpr int kPathMax = 260;
// The largest scene picture file scene_image will read (32 MiB).
constexpr size_t kSceneFileMax = 32u << 20;

bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
// The c != 0 test is needed because strchr also finds the terminating NUL, which would otherwise
// make byte 0 count as allowed.
bool is_extra(unsigned char c) { return c != 0 && std::strchr(kSceneNameExtra, c) != nullptr; }
bool name_char(unsigned char c) { return icon_name_letter(c) || is_digit(c) || is_extra(c); }

// Little-endian 32-bit read used for every word of the definition; for example, bytes 07 00 00 00
// give 7.
uint32_t get_le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
void put_le32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

// Builds the relative path that the device's path map resolves; byte 0xF1 becomes '~' in the path
// only, while the scene name itself is unchanged.
std::string scene_path(const std::string& name, const char* ext) {
    std::string p = "SCENES\\" + name + ext;
    for (char& c : p)
        if (static_cast<unsigned char>(c) == 0xF1) c = '~';
    return p;
}

// Fills the single %s of a message text; snprintf cuts the result to 599 bytes.
std::string format(const char* f, const std::string& a) {
    char b[600];
    std::snprintf(b, sizeof b, f, a.c_str());
    return b;
}

}  // namespace

// Byte layout: bytes 0-1 hold the version (little-endian) and bytes 2-10 the NUL-ended name;
// little-endian words follow at 12 (first location), 16 (first key code), 20 (last location), 24
// (last key code) and 28 (transparency). A null, short or other-version buffer gives corners 1
// with codes 0, no name and the default transparency.
SceneDef scene_def_read(const uint8_t* b, size_t size, int locations) {
    SceneDef d;
    // A zero or negative count would put the clamp's upper bound below its lower bound, so at
    // least one location is assumed.
    locations = std::max(1, locations);
    if (!b || size < size_t(SCENE_DEF_BYTES) || (b[0] | b[1] << 8) != SCENE_DEF_VERSION) {
        d.first = d.last = 1;
        d.first_code = d.last_code = 0;
        return d;
    }
    // The name: up to 8 characters of the scene set, else none (a name read
    // from a transfer file never reaches a path unchecked).
    std::string name;
    // Up to 9 bytes are read, so a 9-character name reaches the size test and is rejected rather
    // than silently cut.
    for (int i = 2; i < 11 && b[i]; ++i) name += static_cast<char>(b[i]);
    bool ok = !name.empty() && name.size() <= size_t(SCENE_NAME_MAX) && icon_name_letter(static_cast<unsigned char>(name[0]));
    for (char c : name) ok = ok && name_char(static_cast<unsigned char>(c));
    if (ok) d.name = name;
    // Out-of-range words are pulled into range, not rejected: a stored 0 or 0xFFFFFFFF (-1 as int)
    // becomes 1, and a last below first becomes first, so last >= first holds afterwards.
    d.first = std::clamp(int(get_le32(b + 12)), 1, locations);
    // Only the low byte of each code word is kept.
    d.first_code = int(get_le32(b + 16) & 0xFF);
    d.last = std::clamp(int(get_le32(b + 20)), d.first, locations);
    d.last_code = int(get_le32(b + 24) & 0xFF);
    d.transparency = std::clamp(int(get_le32(b + 28)), 0, 100);
    return d;
}

// Byte 1 stays 0 from the memset, so the reader's 16-bit version reads as 1. Names are cut to 8
// bytes, which leaves bytes 10 and 11 at 0 to end the name. Corners are written as given; only the
// reader clamps them.
void scene_def_write(const SceneDef& d, uint8_t out[SCENE_DEF_BYTES]) {
    std::memset(out, 0, SCENE_DEF_BYTES);
    out[0] = SCENE_DEF_VERSION;
    for (size_t i = 0; i < d.name.size() && i < size_t(SCENE_NAME_MAX); ++i) out[2 + i] = uint8_t(d.name[i]);
    put_le32(out + 12, uint32_t(d.first));
    put_le32(out + 16, uint32_t(d.first_code));
    put_le32(out + 20, uint32_t(d.last));
    put_le32(out + 24, uint32_t(d.last_code));
    put_le32(out + 28, uint32_t(std::clamp(d.transparency, 0, 100)));
}

// Worked case: a 1280 x 960 picture fitted into 640 x 400 with keep_aspect. It is larger, and
// 640*960 = 614400 exceeds 400*1280 = 512000, so height decides: 400 high, 1280*400/960 = 533
// wide, placed at (53, 0). A 600 x 500 picture is larger only in height and becomes 480 x 400. A
// 640 x 300 picture is neither larger nor smaller in both directions, so it keeps its size and
// sits at (0, 50).
QRect fit_scene(int w, int h, int W, int H, bool keep_aspect) {
    int nw = W, nh = H;
    if (keep_aspect && w > 0 && h > 0) {
        if (w > W || h > H || (w < W && h < H)) {
            // The 64-bit products avoid int overflow on large pictures; the comparison picks the
            // axis with the smaller ratio.
            if (int64_t(W) * h <= int64_t(H) * w) {
                nw = W;
                nh = std::max(1, int(int64_t(h) * W / w));
            } else {
                nh = H;
                nw = std::max(1, int(int64_t(w) * H / h));
            }
        } else {
            nw = w;
            nh = h;
        }
    }
    return QRect((W - nw) / 2, (H - nh) / 2, nw, nh);
}

// Example: for "\pics\2cats.jpg" the file part is cut at the dot to "2cats". The leading digit
// gets 'S' in front, then the characters name_char accepts follow, up to 8 in all, passed through
// icon_name_upper.
std::string scene_name_base(const std::string& path) {
    std::string file;
    const size_t sep = path.find_last_of("\\/");
    if (sep != std::string::npos) file = path.substr(sep + 1, kPathMax);
    else file = path.substr(0, SCENE_NAME_MAX);
    // The name is cut at the first dot, not the last, so "a.b.jpg" gives "a".
    const size_t dot = file.find('.');
    if (dot != std::string::npos) file.resize(dot);
    // Leading characters that are neither letters nor digits are dropped; a file part with none
    // gives an empty name, which make_scene_name passes on.
    size_t i = 0;
    while (i < file.size() && !icon_name_letter(static_cast<unsigned char>(file[i])) &&
           !is_digit(static_cast<unsigned char>(file[i])))
        ++i;
    if (i >= file.size()) return {};
    std::string name;
    // A start with a digit gets 'S' in front, so the name still begins with a letter as
    // check_scene_name requires.
    if (!icon_name_letter(static_cast<unsigned char>(file[i]))) name += 'S';
    name += file[i];
    // Later characters outside the scene set are skipped, not replaced.
    for (++i; i < file.size() && name.size() < size_t(SCENE_NAME_MAX); ++i)
        if (name_char(static_cast<unsigned char>(file[i]))) name += file[i];
    if (name.size() > size_t(SCENE_NAME_MAX)) name.resize(SCENE_NAME_MAX);
    for (char& c : name) c = static_cast<char>(icon_name_upper(static_cast<unsigned char>(c)));
    return name;
}

std::string scene_picture_path(const std::string& name) { return scene_path(name, ".TWK"); }
std::string scene_thumbnail_path(const std::string& name) { return scene_path(name, ".THB"); }

VisualScene::VisualScene(Device& dev) : dev_(dev) {}

void VisualScene::set_rotation(int state) {
    // A value outside IMG_ROTATE_90..IMG_ROTATE_0 is reported through LT_CHECK and leaves the
    // rotation unchanged.
    if (!LT_CHECK(dev_, state >= IMG_ROTATE_90 && state <= IMG_ROTATE_0)) return;
    rotation_ = state;
}

void VisualScene::set_transparency(int t) {
    // Out-of-range values are rejected here, not clamped as scene_def_read does.
    if (!LT_CHECK(dev_, t >= 0 && t <= 100 && "iTransparency >= 0 && iTransparency <= 100")) return;
    transparency_ = t;
}

// Transparency, quiet mode and the loaded page scene with its cached picture are kept.
void VisualScene::reset() {
    image_ = QImage();
    placement_ = QRect();
    rotation_ = IMG_ROTATE_0;
}

QSize VisualScene::area() const { return QSize(screen_width(dev_), SCENE_AREA_HEIGHT); }
// An invalid or empty size, such as the default QSize(), means the current key area.
QSize VisualScene::area_or(QSize a) const { return a.isValid() && !a.isEmpty() ? a : area(); }

// Only the file part after the last slash or backslash goes into the message. Returning 0 lets
// callers write return fail(...). In quiet mode the text stays only in message_.
int VisualScene::fail(const std::string& name) {
    std::string shown = name;
    const size_t sep = shown.find_last_of("\\/");
    if (sep != std::string::npos) shown = shown.substr(sep + 1);
    message_ = format(dev_.txt(_PICERR590), shown);
    if (!quiet_) dev_.host.message_box("", message_, MsgButtons::Ok);
    return 0;
}

int VisualScene::scene_convert(const std::string& path, bool keep_aspect, QSize a) {
    std::string bytes;
    std::error_code ec;
    // A missing or non-regular file, or one read_file does not deliver within PICTURE_MAX_FILE,
    // fails with the same message as an undecodable picture.
    if (!fs::is_regular_file(fs::path(path), ec) || !read_file(fs::path(path), bytes, PICTURE_MAX_FILE))
        return fail(utf8_to_cp1252(path));
    return scene_convert_bytes(bytes, utf8_to_cp1252(path), keep_aspect, a);
}

int VisualScene::scene_convert_bytes(const std::string& bytes, const std::string& name, bool keep_aspect, QSize a) {
    // Cleared first, so last_message() reflects only this conversion.
    message_.clear();
    a = area_or(a);
    QImage img;
    if (!read_user_picture(bytes, a, img)) return fail(name);
    // Rotation is applied before fitting, so a quarter turn swaps the width and height fit_scene
    // sees; IMG_ROTATE_90 turns 90 degrees, IMG_ROTATE_180 turns 180, and any other state except
    // IMG_ROTATE_0 turns 270.
    if (rotation_ != IMG_ROTATE_0) {
        QTransform t;
        t.rotate(rotation_ == IMG_ROTATE_90 ? 90 : rotation_ == IMG_ROTATE_180 ? 180 : 270);
        img = img.transformed(t);
    }
    const QRect r = fit_scene(img.width(), img.height(), a.width(), a.height(), keep_aspect);
    // The stored form is a JPEG, which keeps no transparency: the area around
    // a kept-aspect picture is white.
    QImage out(a, QImage::Format_ARGB32);
    out.fill(Qt::white);
    {
        // The painter lives in its own block so it has finished with out before out is moved into
        // image_.
        QPainter p(&out);
        p.setRenderHint(QPainter::SmoothPixmapTransform, true);
        const QImage src = img.convertToFormat(QImage::Format_ARGB32);
        // When sizes match the picture is drawn as it is, with no resampling; this is the case for
        // a kept picture with keep_aspect.
        if (src.size() == r.size()) p.drawImage(r.topLeft(), src);
        else p.drawImage(r.topLeft(), src.scaled(r.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    }
    image_ = std::move(out);
    // Where the picture sits inside image_, for example (53, 0, 533, 400) in the fit case above.
    placement_ = r;
    return 1;
}

int VisualScene::scene_save(const std::string& name) {
    // Needs an earlier successful conversion; otherwise nothing is written.
    if (!LT_CHECK(dev_, !image_.isNull() && "m_pImage")) return 0;
    const std::string pic_path = scene_picture_path(name), thumb_path = scene_thumbnail_path(name);
    // Paths of kPathMax characters or more are refused.
    if (!LT_CHECK(dev_, pic_path.size() < size_t(kPathMax) && "strlen(fname) < sizeof(fname)")) return 0;
    const fs::path pic = dev_.paths.map_for_write(pic_path), thumb = dev_.paths.map_for_write(thumb_path);
    // If either mapped path is empty, 0 is returned before anything is written.
    if (pic.empty() || thumb.empty()) return 0;
    std::error_code ec;
    // Errors from create_directories are ignored; a folder that cannot be made shows up as a
    // failed write.
    fs::create_directories(pic.parent_path(), ec);
    auto jpeg = [](const QImage& img, QByteArray& out) {
        QBuffer b(&out);
        b.open(QIODevice::WriteOnly);
        // RGB32 drops the alpha channel before JPEG encoding.
        return img.convertToFormat(QImage::Format_RGB32).save(&b, "JPEG", SCENE_JPEG_QUALITY);
    };
    QByteArray big;
    // The picture is written before the thumbnail, so if a later step fails, 0 is returned with
    // the new picture already in place.
    if (!jpeg(image_, big) || !write_file_atomic(pic, big.constData(), size_t(big.size()))) return 0;
    // The thumbnail is made from the stored picture, as it will be seen.
    QImage stored;
    // Decoding the bytes just written makes the thumbnail show the JPEG result, loss included.
    if (!stored.loadFromData(big, "JPEG")) return 0;
    QImage small(SCENE_THUMB_W, SCENE_THUMB_H, QImage::Format_ARGB32);
    small.fill(Qt::white);
    {
        QPainter p(&small);
        p.setRenderHint(QPainter::SmoothPixmapTransform, true);
        // The whole picture is squeezed to 74 x 62 without keeping its aspect.
        p.drawImage(small.rect(), stored.scaled(small.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    }
    QByteArray th;
    if (!jpeg(small, th) || !write_file_atomic(thumb, th.constData(), size_t(th.size()))) return 0;
    if (name == loaded_name_) loaded_name_.clear();  // the picture changed: read it again
    return 1;
}

// Single-entry cache keyed by name. A hit returns the stored picture. A miss empties loaded_,
// scaled_ and the name before reading, so a failed read leaves no stale picture and scene_draw
// remakes its scaled copy. The returned pointer stays valid until a later call replaces the cache.
const QImage* VisualScene::scene_image(const std::string& name) {
    if (name.empty()) return nullptr;
    if (name == loaded_name_ && !loaded_.isNull()) return &loaded_;
    const fs::path p = dev_.paths.map(scene_picture_path(name));
    std::string bytes;
    std::error_code ec;
    loaded_ = QImage();
    scaled_ = QImage();
    loaded_name_.clear();
    // The read is capped at kSceneFileMax, and read_user_picture decodes the picture for the
    // current key area.
    if (p.empty() || !fs::is_regular_file(p, ec) || !read_file(p, bytes, kSceneFileMax)) return nullptr;
    QImage img;
    if (!read_user_picture(bytes, area(), img)) return nullptr;
    loaded_ = img.convertToFormat(QImage::Format_ARGB32);
    loaded_name_ = name;
    return &loaded_;
}

int VisualScene::scene_draw(const QRect& r, const std::string& name, QImage* target) {
    // An empty name means the page scene from load; with none loaded, def_.name is empty and
    // nothing is drawn.
    const std::string which = name.empty() ? def_.name : name;
    const QImage* img = scene_image(which);
    if (!img || r.isEmpty()) return 0;
    // Full transparency counts as drawn without painting, but only after the picture has been
    // found.
    if (transparency_ >= 100) return 1;
    // The scaled picture is kept for the rectangle it was last drawn into.
    if (scaled_.size() != r.size()) scaled_ = img->scaled(r.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    auto paint = [&](QImage& dst) {
        QPainter p(&dst);
        // For example, transparency 30 gives opacity 0.7.
        p.setOpacity(opacity());
        p.drawImage(r.topLeft(), scaled_);
    };
    if (target) {
        paint(*target);
    } else {
        // With no target and no device screen there is nowhere to draw, so the result is 0.
        if (!dev_.screen) return 0;
        Screen::Context ctx(*dev_.screen);
        paint(ctx.image());
        // Reports the painted rectangle to the screen context.
        ctx.changed(r);
    }
    return 1;
}

bool VisualScene::scene_exists(const std::string& name) const {
    if (name.empty()) return false;
    const fs::path p = dev_.paths.map(scene_picture_path(name));
    std::error_code ec;
    return !p.empty() && fs::is_regular_file(p, ec);
}

bool VisualScene::scene_delete(const std::string& name) {
    std::error_code ec;
    // Dropping the cache before deleting stops scene_image from returning a picture whose file is
    // gone.
    if (name == loaded_name_ || name == "*") {
        loaded_ = scaled_ = QImage();
        loaded_name_.clear();
    }
    if (name == "*") {
        const fs::path dir = dev_.paths.map("SCENES");
        bool all = true;
        // A missing folder counts as already empty, so the result is true.
        if (dir.empty() || !fs::is_directory(dir, ec)) return true;
        for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
            std::error_code e2;
            // Subfolders are left alone; a file that cannot be removed makes the result false, and
            // the walk goes on past it.
            if (it->is_regular_file(e2) && !fs::remove(it->path(), e2)) all = false;
        }
        // An error while iterating also makes the result false.
        return all && !ec;
    }
    if (name.empty()) return false;
    bool ok = true;
    // fs::remove reports no error for a missing file, so deleting an absent scene returns true;
    // only a real removal error gives false.
    for (const std::string& dp : {scene_picture_path(name), scene_thumbnail_path(name)}) {
        const fs::path p = dev_.paths.map(dp);
        if (p.empty()) continue;
        fs::remove(p, ec);
        if (ec) ok = false;
    }
    return ok;
}

std::vector<std::string> VisualScene::scene_names() const {
    std::vector<std::string> names;
    const fs::path dir = dev_.paths.map("SCENES");
    std::error_code ec;
    if (dir.empty() || !fs::is_directory(dir, ec)) return names;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code e2;
        if (!it->is_regular_file(e2)) continue;
        // Extensions are compared in upper case, so ".twk" files are listed too.
        std::string ext = it->path().extension().string();
        for (char& c : ext) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (ext != ".TWK") continue;
        // Stems are converted from UTF-8 to the scene names' code page, and stems longer than 8
        // are skipped; a name whose path had 0xF1 turned into '~' is listed with '~'.
        const std::string stem = utf8_to_cp1252(it->path().stem().string());
        if (!stem.empty() && stem.size() <= size_t(SCENE_NAME_MAX)) names.push_back(stem);
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string VisualScene::make_scene_name(const std::string& path, const std::function<bool(const std::string&)>& taken) {
    const std::string base = scene_name_base(path);
    if (base.empty()) return {};
    // A candidate is in use if its picture file exists or the caller's taken callback reports it,
    // such as names already chosen earlier in one import.
    auto used = [&](const std::string& n) { return scene_exists(n) || (taken && taken(n)); };
    if (!used(base)) return base;
    // Numbered candidates from icon_name_numbered are tried from 2 upward; if none is free after
    // 99998 tries, the result is empty.
    for (int n = 2; n < 100000; ++n) {
        const std::string c = icon_name_numbered(base, n);
        if (!used(c)) return c;
    }
    return {};
}

int VisualScene::check_scene_name(const std::string& name, std::string* message) const {
    auto say = [&](const std::string& text) {
        if (message) *message = text;
        return 0;
    };
    char buf[600];
    // Checks run in order (empty, first character, each later character, existence), and the first
    // failure sets the message.
    if (name.empty()) return say(dev_.txt(_SCNEMPT599));
    if (!icon_name_letter(static_cast<unsigned char>(name[0]))) return say(dev_.txt(_SCNALPH600));
    for (size_t i = 1; i < name.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        // A name longer than 8 fails here with the bad-character message for its ninth character,
        // since the length test shares this check.
        if (i >= size_t(SCENE_NAME_MAX) || !name_char(c)) {
            // The message takes the offending character and the whole extra set.
            std::snprintf(buf, sizeof buf, dev_.txt(_BADCHR587), c, kSceneNameExtra);
            return say(buf);
        }
    }
    // Names of scenes that already exist are refused.
    if (scene_exists(name)) return say(format(dev_.txt(_SCNEXIST601), name));
    if (message) message->clear();
    return 1;
}

// ---- the page that shows a scene ------------------------------------------------------

void VisualScene::load(int page, const uint8_t* record) {
    page_ = page;
    // The location count is rows times columns of the layout type that dev_.pages reports; with no
    // record or no pages object, one location is used.
    int locations = 1;
    if (record && dev_.pages) {
        const PageLayout l = page_layout(dev_.pages->layout_type());
        locations = l.rows * l.columns;
    }
    // A null record is read with size 0, which gives the empty definition.
    def_ = scene_def_read(record, record ? SCENE_DEF_BYTES : 0, locations);
    // The page's stored transparency replaces any value set with set_transparency.
    transparency_ = def_.transparency;
    // A different scene name drops the cached picture; the same name keeps it.
    if (def_.name != loaded_name_) {
        loaded_ = scaled_ = QImage();
        loaded_name_.clear();
    }
}

bool VisualScene::covers(int layout_type, int code) const {
    // Codes from 0xE0 up are rejected before the layout is consulted.
    if (!loaded() || code < 0 || code >= 0xE0) return false;
    const PageLayout l = page_layout(layout_type);
    const int row = code >> 4, col = code & 0x0F;
    if (row >= l.rows || col >= l.columns) return false;
    // Example with 4 columns: first 6 and last 12 give corners (1,1) and (2,3), and code 0x22 (row
    // 2, column 2) lies inside.
    const int r1 = (def_.first - 1) / l.columns, c1 = (def_.first - 1) % l.columns;
    const int r2 = (def_.last - 1) / l.columns, c2 = (def_.last - 1) % l.columns;
    // min and max make the test hold whichever corner is stored first.
    return row >= std::min(r1, r2) && row <= std::max(r1, r2) && col >= std::min(c1, c2) && col <= std::max(c1, c2);
}

QRect VisualScene::screen_rect(int layout_type) const {
    const PageLayout l = page_layout(layout_type);
    const int r1 = (def_.first - 1) / l.columns, c1 = (def_.first - 1) % l.columns;
    const int r2 = (def_.last - 1) / l.columns, c2 = (def_.last - 1) % l.columns;
    KeyFace a, b;
    // Layout types outside 1..4 are treated as type 1.
    a.type = b.type = (layout_type >= 1 && layout_type <= 4) ? layout_type : 1;
    a.row = std::min(r1, r2);
    a.col = std::min(c1, c2);
    b.row = std::max(r1, r2);
    b.col = std::max(c1, c2);
    const bool wide = wide_screen(dev_);
    const int top = grid_top(dev_, a.type, false);
    // The rectangle runs from the top-left corner key to the bottom-right one, with the gaps
    // between keys included.
    return key_rect(a, wide, top).united(key_rect(b, wide, top));
}

void VisualScene::draw_under_page(int layout_type) {
    if (!loaded()) return;
    // Uses scene_draw's default empty name, so the loaded def_.name is drawn on the device screen.
    scene_draw(screen_rect(layout_type));
}

}  // namespace lt
