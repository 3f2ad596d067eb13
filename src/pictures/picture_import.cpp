/*
 * Turns picture files chosen by the user into icons of a fixed box size, stores them as PNG among
 * the device's imported pictures, and keeps the rules for icon names. A file passes through
 * convert_picture (read from disk), convert_picture_bytes (decoded within limits by
 * read_user_picture) and convert_image, which applies rotation_, fits the picture with fit_picture
 * and leaves the result in icon_ and placement_. save_imported_icon then writes icon_ and adds the
 * name to the imported-icon list. Failures go through fail, which sets message_ and shows a box
 * unless quiet_ is set; upgrade_picture runs stored pictures through the same path while keeping
 * any import's state.
 */
#include "pictures/picture_import.h"

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>
#include <QPainter>
#include <QTransform>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "core/check.h"
#include "core/cp1252.h"
#include "core/device.h"
#include "core/paths.h"
#include "core/texts.h"
#include "screen/icon_library.h"
#include "screen/palette.h"
#include "screen/tw_picture.h"

namespace fs = std::filesystem;

namespace lt {

// Besides letters and digits, the only characters allowed after a name's first; check_icon_name
// also prints this list when it rejects a character.
const char kIconNameExtra[] = "$%\x91^-_@{}~!#()";

namespace {

constexpr int kNameMax = 8;
constexpr int kPathNameMax = 260;

bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
// The zero test is needed because strchr also finds the terminating NUL, which would let a zero
// byte pass.
bool is_extra(unsigned char c) { return c != 0 && std::strchr(kIconNameExtra, c) != nullptr; }

// Base letter of an accented Latin letter, or 0.
char base_letter(unsigned char c) {
    if (c >= 192 && c <= 197) return 'A';
    if (c >= 200 && c <= 203) return 'E';
    if (c >= 204 && c <= 207) return 'I';
    if (c >= 210 && c <= 214) return 'O';
    if (c >= 217 && c <= 220) return 'U';
    if (c >= 224 && c <= 229) return 'a';
    if (c >= 232 && c <= 235) return 'e';
    if (c >= 236 && c <= 239) return 'i';
    if (c >= 242 && c <= 246) return 'o';
    if (c >= 249 && c <= 252) return 'u';
    return 0;
}

// Size classes 1 and 3 give the small box, any other value the large one.
void box_of(int size_class, int& w, int& h) {
    if (size_class == 1 || size_class == 3) {
        w = ICON_SMALL_W;
        h = ICON_SMALL_H;
    } else {
        w = ICON_LARGE_W;
        h = ICON_LARGE_H;
    }
}

// Writes the n low bytes of v, lowest first, at offset at; s must already be long enough. For v =
// 1078 (0x436) and n = 4: 0x36, 0x04, 0, 0.
void put_le(std::string& s, size_t at, uint32_t v, int n) {
    for (int i = 0; i < n; ++i) s[at + size_t(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

}  // namespace

// Accepts ASCII letters, the seven listed bytes from 0x8A to 0x9F, and every byte from 0xC0 up
// except 0xD7 and 0xF7.
bool icon_name_letter(unsigned char c) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) return true;
    if (c == 0x8A || c == 0x8C || c == 0x8E || c == 0x9A || c == 0x9C || c == 0x9E || c == 0x9F) return true;
    return c >= 0xC0 && c != 0xD7 && c != 0xF7;
}

// a to z drop by 32; bytes from 0xE0 except 0xF7 and 0xFF drop by 32 too (0xE9 to 0xC9); 0xFF
// becomes 0x9F and 0x9A, 0x9C, 0x9E drop by 16. A letter stays a letter for icon_name_letter;
// digits and other bytes are unchanged.
unsigned char icon_name_upper(unsigned char c) {
    if (c >= 'a' && c <= 'z') return static_cast<unsigned char>(c - 32);
    if (c >= 0xE0 && c != 0xF7 && c != 0xFF) return static_cast<unsigned char>(c - 32);
    if (c == 0xFF) return 0x9F;
    if (c == 0x9A || c == 0x9C || c == 0x9E) return static_cast<unsigned char>(c - 16);
    return c;
}

// Returns where a w by h picture goes, centred, in a W by H box. Without keep_aspect, or with a
// side of zero or less, it fills the box; with it, a picture larger on either side, or more than 4
// pixels smaller on both, is scaled to touch the box, otherwise kept, e.g. 30 by 30 in 32 by 32
// stays 30 by 30 at (1, 1).
QRect fit_picture(int w, int h, int W, int H, bool keep_aspect) {
    int nw = W, nh = H;
    if (keep_aspect && w > 0 && h > 0) {
        const bool larger = w > W || h > H;
        const bool much_smaller = w < W - 4 && h < H - 4;
        if (larger || much_smaller) {
            // The smaller of W / w and H / h, in integers so that the box side is met exactly.
            if (int64_t(W) * h <= int64_t(H) * w) {
                // E.g. 64 by 32 into 32 by 32: 32 × 32 = 1024 is not above 32 × 64 = 2048, so nw =
                // 32 and nh = 32 × 32 / 64 = 16, placed at (0, 8).
                nw = W;
                nh = static_cast<int>(int64_t(h) * W / w);
            } else {
                nh = H;
                nw = static_cast<int>(int64_t(w) * H / h);
            }
            // 1000 by 1 into 32 by 32 gives nh = 1 × 32 / 1000 = 0, raised to 1.
            if (nw < 1) nw = 1;
            if (nh < 1) nh = 1;
        } else {
            nw = w;
            nh = h;
        }
    }
    // Integer halving puts an odd spare pixel on the right or bottom.
    return QRect((W - nw) / 2, (H - nh) / 2, nw, nh);
}

// Takes the part after the last slash or backslash (at most 260 characters) or, with no separator,
// only the first eight characters, cut at the first dot; leading characters that are neither
// letter nor digit are skipped. E.g. /pics/3 dogs.png gives 3 dogs, then I3 from the digit, the
// space dropped, I3DOGS. Empty when no letter or digit is found.
std::string icon_name_base(const std::string& path) {
    std::string file;
    const size_t sep = path.find_last_of("\\/");
    if (sep != std::string::npos) file = path.substr(sep + 1, kPathNameMax);
    else file = path.substr(0, kNameMax);
    const size_t dot = file.find('.');
    if (dot != std::string::npos) file.resize(dot);
    size_t i = 0;
    while (i < file.size() && !icon_name_letter(static_cast<unsigned char>(file[i])) &&
           !is_digit(static_cast<unsigned char>(file[i])))
        ++i;
    if (i >= file.size()) return {};
    std::string name;
    const unsigned char first = static_cast<unsigned char>(file[i]);
    if (char b = base_letter(first)) name += b;
    else if (icon_name_letter(first)) name += static_cast<char>(first);
    else name += 'I', name += static_cast<char>(first);
    for (++i; i < file.size() && name.size() < kNameMax; ++i) {
        const unsigned char c = static_cast<unsigned char>(file[i]);
        if (icon_name_letter(c) || is_digit(c) || is_extra(c)) name += static_cast<char>(c);
    }
    if (name.size() > kNameMax) name.resize(kNameMax);
    for (char& c : name) c = static_cast<char>(icon_name_upper(static_cast<unsigned char>(c)));
    return name;
}

// One trailing digit after a letter is dropped first, so PHOTO1 with n = 2 gives PHOTO2; the base
// is then cut to fit eight, e.g. ABCDEFGH with 12 gives ABCDEF12.
std::string icon_name_numbered(const std::string& base, int n) {
    std::string b = base;
    const size_t len = b.size();
    if (len >= 2 && is_digit(static_cast<unsigned char>(b[len - 1])) &&
        icon_name_letter(static_cast<unsigned char>(b[len - 2])))
        b.pop_back();
    const std::string num = std::to_string(n);
    if (b.size() + num.size() > kNameMax) b.resize(kNameMax > num.size() ? kNameMax - num.size() : 0);
    return b + num;
}

// A BMP file header, 40-byte info header and 256-entry palette: 14 + 40 + 256 × 4 = 1078 bytes,
// also the pixel data offset, with file size, width, height, one plane, 8 bits, data size and 256
// colours filled in.
std::string rle8_bitmap_header(int w, int h, uint32_t data_length) {
    std::string s(1078, '\0');
    s[0] = 'B';
    s[1] = 'M';
    put_le(s, 2, 1078 + data_length, 4);
    put_le(s, 10, 1078, 4);
    put_le(s, 14, 40, 4);
    put_le(s, 18, static_cast<uint32_t>(w), 4);
    put_le(s, 22, static_cast<uint32_t>(h), 4);
    put_le(s, 26, 1, 2);
    put_le(s, 28, 8, 2);
    put_le(s, 30, 1, 4);  // BI_RLE8
    put_le(s, 34, data_length, 4);
    put_le(s, 46, 256, 4);
    put_le(s, 50, 256, 4);
    // Entries are written blue, green, red; the fourth byte stays zero from the fill.
    const auto& pal = screen_palette();
    for (int i = 0; i < 256; ++i) {
        const size_t at = 54 + size_t(i) * 4;
        s[at] = static_cast<char>(pal[size_t(i)].b);
        s[at + 1] = static_cast<char>(pal[size_t(i)].g);
        s[at + 2] = static_cast<char>(pal[size_t(i)].r);
    }
    return s;
}

// out is null on any failure. Size limits are checked from the header when the reader knows the
// size, and again on the decoded image, as the header size may be invalid.
bool read_user_picture(const std::string& bytes, QSize draw_box, QImage& out) {
    out = QImage();
    if (bytes.empty() || bytes.size() > PICTURE_MAX_FILE) return false;
    // fromRawData does not copy, so bytes must outlive the reader, which holds within this call.
    QByteArray data = QByteArray::fromRawData(bytes.data(), static_cast<qsizetype>(bytes.size()));
    QBuffer buf(&data);
    buf.open(QIODevice::ReadOnly);
    QImageReader reader(&buf);
    reader.setAutoTransform(true);  // the EXIF orientation comes before the user's rotation
    if (!reader.canRead()) return false;
    const QSize size = reader.size();
    if (size.isValid() && (size.width() > PICTURE_MAX_SIDE || size.height() > PICTURE_MAX_SIDE ||
                           (long long)size.width() * size.height() > PICTURE_MAX_PIXELS))
        return false;
    const QByteArray fmt = reader.format();
    if (fmt == "svg" || fmt == "svgz") {
        // A drawing has no pixel size of its own worth keeping: drawn at the box.
        QSize s = size.isValid() && !size.isEmpty() ? size : draw_box;
        s.scale(draw_box, Qt::KeepAspectRatio);
        reader.setScaledSize(s);
    }
    QImage img;
    if (!reader.read(&img) || img.isNull() || img.width() > PICTURE_MAX_SIDE || img.height() > PICTURE_MAX_SIDE ||
        (long long)img.width() * img.height() > PICTURE_MAX_PIXELS)
        return false;
    out = std::move(img);
    return true;
}

// E.g. *.png *.jpg gives a pictures entry with *.png *.PNG *.jpg *.JPG, then ;; and an all-files
// entry with *.
std::string picture_dialog_filter(Device& dev, const char* patterns) {
    // Both cases of each extension: host file systems tell them apart.
    std::string list;
    for (const char* p = patterns; *p;) {
        const char* end = std::strchr(p, ' ');
        const std::string one(p, end ? size_t(end - p) : std::strlen(p));
        std::string upper = one;
        for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        list += (list.empty() ? "" : " ") + one + " " + upper;
        if (!end) break;
        p = end + 1;
    }
    return std::string(dev.txt(_PICFILES589)) + " (" + list + ");;" + dev.txt(_ALLFILES171) + " (*)";
}

PictureImport::PictureImport(Device& dev) : dev_(dev) {}

// A value outside IMG_ROTATE_90 to IMG_ROTATE_0 fails LT_CHECK and leaves the turn unchanged.
void PictureImport::set_rotation(int state) {
    if (!LT_CHECK(dev_, state >= IMG_ROTATE_90 && state <= IMG_ROTATE_0)) return;
    rotation_ = state;
}

// Steps the turn by one, wrapping from 3 to 0, so four calls return to the start.
void PictureImport::rotate() { rotation_ = (rotation_ + 1) & 3; }

void PictureImport::reset() {
    icon_ = QImage();
    placement_ = QRect();
    rotation_ = IMG_ROTATE_0;
}

// Only the file part of name is shown; returns 0 so callers can return fail(...) as their own
// failure.
int PictureImport::fail(const std::string& name) {
    std::string shown = name;
    const size_t sep = shown.find_last_of("\\/");
    if (sep != std::string::npos) shown = shown.substr(sep + 1);
    char buf[600];
    std::snprintf(buf, sizeof buf, dev_.txt(_PICERR590), shown.c_str());
    message_ = buf;
    if (!quiet_) dev_.host.message_box("", message_, MsgButtons::Ok);
    return 0;
}

int PictureImport::convert_picture(const std::string& path, bool keep_aspect, int size_class) {
    std::string bytes;
    const fs::path p(path);
    std::error_code ec;
    // A missing path, a directory or a failed read within PICTURE_MAX_FILE all end in fail.
    if (!fs::is_regular_file(p, ec) || !read_file(p, bytes, PICTURE_MAX_FILE)) return fail(utf8_to_cp1252(path));
    return convert_picture_bytes(bytes, utf8_to_cp1252(path), keep_aspect, size_class);
}

int PictureImport::convert_picture_bytes(const std::string& bytes, const std::string& name, bool keep_aspect,
                                         int size_class) {
    message_.clear();
    int W, H;
    // The box is passed to the decoder so an SVG is drawn at its size.
    box_of(size_class, W, H);
    QImage img;
    if (!read_user_picture(bytes, QSize(W, H), img)) return fail(name);
    return convert_image(std::move(img), keep_aspect, size_class);
}

int PictureImport::convert_image(QImage img, bool keep_aspect, int size_class) {
    // The turn comes before fitting, so 64 by 32 turned 90 degrees fits 32 by 32 as 16 by 32.
    if (rotation_ != IMG_ROTATE_0) {
        QTransform t;
        t.rotate(rotation_ == IMG_ROTATE_90 ? 90 : rotation_ == IMG_ROTATE_180 ? 180 : 270);
        img = img.transformed(t);
    }
    int W, H;
    box_of(size_class, W, H);
    const QRect r = fit_picture(img.width(), img.height(), W, H, keep_aspect);
    QImage out(W, H, QImage::Format_ARGB32);
    out.fill(Qt::transparent);
    {
        // The painter is scoped so it has finished with out before out moves into icon_.
        QPainter p(&out);
        p.setRenderHint(QPainter::SmoothPixmapTransform, true);
        const QImage src = img.convertToFormat(QImage::Format_ARGB32);
        // A picture already at its placement size is copied without resampling.
        if (src.size() == r.size()) p.drawImage(r.topLeft(), src);
        else p.drawImage(r.topLeft(), src.scaled(r.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    }
    icon_ = std::move(out);
    placement_ = r;
    message_.clear();
    return 1;
}

// Returns 1 when the PNG is written and the name is on the list, else 0. The PNG is written and
// pictures_changed called before the list step, so a list failure returns 0 with the picture
// already stored.
int PictureImport::save_imported_icon(const std::string& name) {
    if (!LT_CHECK(dev_, !icon_.isNull() && "m_ImportedIcon")) return 0;
    const std::string dev_path = IconLibrary::imported_picture_path(name);
    const fs::path target = dev_.paths.map_for_write(dev_path);
    if (dev_path.empty() || target.empty()) return 0;
    QByteArray png;
    QBuffer out(&png);
    out.open(QIODevice::WriteOnly);
    if (!icon_.save(&out, "PNG")) return 0;
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    if (!write_file_atomic(target, png.constData(), size_t(png.size()))) return 0;
    dev_.icons->pictures_changed();
    // The imported-icon list, unless it names the icon already.
    if (dev_.icons->is_imported(name)) return 1;
    const fs::path list_path = dev_.paths.map_for_write(dev_.icons->imports_list_path());
    if (list_path.empty()) return 0;
    std::string list;
    // A list not there yet starts empty; one that exists but cannot be read within 1 MiB stops the
    // save.
    if (fs::exists(list_path, ec) && !read_file(list_path, list, 1 << 20)) return 0;
    // Lines end in CR LF; a last line without a break gets one so the new name starts its own
    // line.
    if (!list.empty() && list.back() != '\n') list += "\r\n";
    list += name + "\r\n";
    fs::create_directories(list_path.parent_path(), ec);
    return write_file_atomic(list_path, list.data(), list.size()) ? 1 : 0;
}

bool PictureImport::icon_name_exists(const std::string& name) { return dev_.icons->icon_exists(name); }

std::string PictureImport::make_icon_name(const std::string& path,
                                          const std::function<bool(const std::string&)>& taken) {
    // Tries the base, then base2 up to base99999 via icon_name_numbered; a name is used if the
    // icon library has it or taken, which may be empty, says so. E.g. DOG taken gives DOG2; empty
    // if the base is empty or every number is used.
    const std::string base = icon_name_base(path);
    if (base.empty()) return {};
    auto used = [&](const std::string& n) { return icon_name_exists(n) || (taken && taken(n)); };
    if (!used(base)) return base;
    for (int n = 2; n < 100000; ++n) {
        const std::string c = icon_name_numbered(base, n);
        if (!used(c)) return c;
    }
    return {};
}

// Returns 1 and clears message for a usable new name, else 0 with the reason; message may be null.
// Order: empty, no letter first, a bad character among the next seven, over eight characters
// (reported as a bad character at index 8), then a name the library already has.
int PictureImport::check_icon_name(const std::string& name, std::string* message) {
    char buf[600];
    auto say = [&](const char* text) {
        if (message) *message = text;
        return 0;
    };
    if (name.empty()) return say(dev_.txt(_ICNEMPT585));
    if (!icon_name_letter(static_cast<unsigned char>(name[0]))) return say(dev_.txt(_ICNALPH586));
    for (size_t i = 1; i < name.size() && i < kNameMax; ++i) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        if (!icon_name_letter(c) && !is_digit(c) && !is_extra(c)) {
            std::snprintf(buf, sizeof buf, dev_.txt(_BADCHR587), c, kIconNameExtra);
            return say(buf);
        }
    }
    if (name.size() > kNameMax) {
        std::snprintf(buf, sizeof buf, dev_.txt(_BADCHR587), name[kNameMax], kIconNameExtra);
        return say(buf);
    }
    if (icon_name_exists(name)) {
        std::snprintf(buf, sizeof buf, dev_.txt(_ICNEXIST588), name.c_str());
        return say(buf);
    }
    if (message) message->clear();
    return 1;
}

bool PictureImport::upgrade_picture(const std::string& name) {
    // A stored picture in the is_tw_picture format is rebuilt as a BMP from its header's size and
    // the bytes after TW_HEADER_SIZE, converted at size class 1 without a turn, and saved back
    // under the same name.
    const fs::path p = dev_.paths.map(IconLibrary::imported_picture_path(name));
    std::string bytes;
    std::error_code ec;
    if (p.empty() || !fs::is_regular_file(p, ec) || !read_file(p, bytes, PICTURE_MAX_FILE)) {
        LT_CHECK(dev_, false && "FALSE");
        return false;
    }
    // Empty files and files not in that format are left as they are and count as success.
    if (bytes.empty()) return true;
    if (!is_tw_picture(bytes.data(), bytes.size())) return true;
    TwHeader h;
    if (!tw_read_header(bytes.data(), bytes.size(), h)) return false;
    const std::string data = bytes.substr(TW_HEADER_SIZE);
    const std::string bmp = rle8_bitmap_header(h.width, h.height, static_cast<uint32_t>(data.size())) + data;
    // The import in progress (if any) keeps its picture, turn and messages.
    const int saved_rotation = rotation_;
    const bool saved_quiet = quiet_;
    QImage saved_icon = icon_;
    const QRect saved_placement = placement_;
    rotation_ = IMG_ROTATE_0;
    // quiet_ keeps a failure from opening a message box; the caller only gets the returned bool.
    quiet_ = true;
    const bool ok = convert_picture_bytes(bmp, name, true, 1) && save_imported_icon(name);
    rotation_ = saved_rotation;
    quiet_ = saved_quiet;
    icon_ = std::move(saved_icon);
    placement_ = saved_placement;
    return ok;
}

}  // namespace lt
