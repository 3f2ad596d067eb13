/*
 * Finds icon pictures by name and turns them into 8-bit palette images of key size. A name's last
 * character picks one of three sets (standard, PCS, extra). Each set has size slots, and each slot
 * pairs an index file, read whole, with an image file mapped into memory on first use. A name
 * found in none of them is looked for in a list of imported icons or as a picture file under
 * ICONS. Loaded bytes are decoded, then scaled or mapped onto the palette with the key colour
 * around them. The class also lists the numbered category directories under ICONS\CATS and their
 * icons, plus an imports category whose name follows the text language and is renamed when the
 * language changes.
 */
#include "screen/icon_library.h"

#include <QFile>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <unordered_map>

#include "core/check.h"
#include "core/device.h"
#include "core/paths.h"
#include "core/texts.h"
#include "screen/palette.h"
#include "screen/tw_picture.h"
#include "pictures/picture_import.h"

namespace fs = std::filesystem;

namespace lt {

namespace {

// Index and image files of each set and size slot (empty: the slot has none).
const char* const kIndexFiles[ICON_SETS][ICON_SLOTS] = {
    {"ICONS\\ICONSM.tbl", "ICONS\\ICONSML.tbl", ""},
    {"ICONS\\PCS.tbl", "", ""},
    {"ICONS\\XTRAM.tbl", "ICONS\\XTRAML.tbl", ""},
};
const char* const kImageFiles[ICON_SETS][ICON_SLOTS] = {
    {"ICONS\\ICONSM.twk", "ICONS\\ICONSML.twk", ""},
    {"ICONS\\PCS.twk", "", ""},
    {"ICONS\\XTRAM.twk", "ICONS\\XTRAML.twk", ""},
};

constexpr size_t kMaxIndexFile = 16u << 20;     // 16 MB of records is far beyond any library
constexpr size_t kMaxImportedPicture = 8u << 20;
constexpr size_t kMaxListFile = 1u << 20;
constexpr const char* kCatsDir = "ICONS\\CATS\\";

// Upper-cases only a..z before comparing, so bytes from 0x80 up must match exactly.
bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        unsigned char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z') x -= 32;
        if (y >= 'a' && y <= 'z') y -= 32;
        if (x != y) return false;
    }
    return true;
}

// Icon name as it stands in file names (0xF1 as '~'), and back.
std::string name_to_file(std::string_view name) {
    std::string s(name);
    for (char& c : s)
        if (static_cast<unsigned char>(c) == 0xF1) c = '~';
    return s;
}
std::string file_to_name(std::string_view file) {
    std::string s(file);
    for (char& c : s)
        if (c == '~') c = static_cast<char>(0xF1);
    return s;
}

// First line of a small text file, without its line end.
bool read_first_line(const fs::path& p, std::string& out, size_t max_len) {
    std::string all;
    if (!read_file(p, all, 4096)) return false;
    // With no line end, e is npos and the whole text read is the line.
    size_t e = all.find_first_of("\r\n");
    out = all.substr(0, e);
    if (out.size() > max_len) out.resize(max_len);
    return true;
}

bool all_digits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// Scales an 8-bit image by nearest neighbour (QImage cannot paint into 8-bit).
QImage scale_indexed(const QImage& src, int w, int h) {
    // Each target pixel takes the source pixel at the proportional position, computed in 64 bits;
    // shrinking 64 to 32 wide reads every second column. The colour table is copied so the indices
    // keep their colours.
    QImage out(w, h, QImage::Format_Indexed8);
    out.setColorTable(src.colorTable());
    for (int y = 0; y < h; ++y) {
        const uint8_t* s = src.constScanLine(int(int64_t(y) * src.height() / h));
        uint8_t* d = out.scanLine(y);
        for (int x = 0; x < w; ++x) d[x] = s[int64_t(x) * src.width() / w];
    }
    return out;
}

// Replaces the white (255) pixels connected to the picture's border by `fill`,
// so that the key colour shows around the picture but white inside it stays.
void recolour_border_white(QImage& img, uint8_t fill) {
    const int w = img.width(), h = img.height();
    // With a white fill, a filled pixel would still read as white and be pushed again without end.
    if (fill == PAL_WHITE) return;
    // Each pixel is recoloured before it is pushed, so it no longer matches white and is pushed at
    // most once.
    std::vector<std::pair<int, int>> stack;
    auto push = [&](int x, int y) {
        if (x < 0 || y < 0 || x >= w || y >= h) return;
        uint8_t* p = img.scanLine(y) + x;
        if (*p != PAL_WHITE) return;
        *p = fill;
        stack.emplace_back(x, y);
    };
    // Seeds from all four edges. Only white reachable from the border through the four neighbours
    // changes; white enclosed by other colours stays.
    for (int x = 0; x < w; ++x) {
        push(x, 0);
        push(x, h - 1);
    }
    for (int y = 0; y < h; ++y) {
        push(0, y);
        push(w - 1, y);
    }
    while (!stack.empty()) {
        auto [x, y] = stack.back();
        stack.pop_back();
        push(x + 1, y);
        push(x - 1, y);
        push(x, y + 1);
        push(x, y - 1);
    }
}

// Maps a colour picture onto the palette over a background index.
// Transparent pixels take the background index itself; no picture pixel
// becomes 255 unless it is background.
QImage argb_to_indexed(const QImage& src, int w, int h, int background) {
    QImage scaled = src.convertToFormat(QImage::Format_ARGB32);
    // A picture of another size is fitted inside w by h keeping its aspect ratio and centred on a
    // transparent box, so the margins take the background index. A 100 by 50 picture into 64 by 64
    // becomes 64 by 32, placed from row 16.
    if (scaled.width() != w || scaled.height() != h) {
        QImage fit = scaled.scaled(w, h, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        QImage box(w, h, QImage::Format_ARGB32);
        box.fill(Qt::transparent);
        for (int y = 0; y < fit.height(); ++y)
            std::memcpy(box.scanLine(y + (h - fit.height()) / 2) + 4 * ((w - fit.width()) / 2),
                        fit.constScanLine(y), size_t(fit.width()) * 4);
        scaled = box;
    }
    const QRgb bg = palette_rgb(background);
    QImage out(w, h, QImage::Format_Indexed8);
    out.setColorTable(palette_color_table());
    std::unordered_map<QRgb, uint8_t> memo;
    for (int y = 0; y < h; ++y) {
        const QRgb* s = reinterpret_cast<const QRgb*>(scaled.constScanLine(y));
        uint8_t* d = out.scanLine(y);
        for (int x = 0; x < w; ++x) {
            const QRgb c = s[x];
            const int a = qAlpha(c);
            if (a == 0) {
                d[x] = static_cast<uint8_t>(background);
                continue;
            }
            // A partly transparent pixel is blended over the background colour before matching, so
            // its edge fades into the key colour.
            const QRgb m = qRgb((qRed(c) * a + qRed(bg) * (255 - a)) / 255,
                                (qGreen(c) * a + qGreen(bg) * (255 - a)) / 255,
                                (qBlue(c) * a + qBlue(bg) * (255 - a)) / 255);
            // Each distinct colour is matched against the palette once per picture.
            auto it = memo.find(m);
            if (it == memo.end()) it = memo.emplace(m, static_cast<uint8_t>(nearest_palette_index(m))).first;
            d[x] = it->second;
            // 255 is the transparency key: an opaque white pixel becomes the
            // nearest other white, a blended edge pixel the background.
            if (d[x] == PAL_WHITE) d[x] = static_cast<uint8_t>(a == 255 ? PAL_UNREADABLE : background);
        }
    }
    return out;
}

}  // namespace

// One loaded symbol library (index and image file of one set and slot).
struct IconLibrary::Library {
    // tried keeps a library that failed from being read again until close_libraries drops it.
    bool tried = false;
    // Set only when the index was read and a non-empty image was mapped.
    bool present = false;
    std::string index;         // the whole index file
    QFile image;               // the image file, mapped
    // Points into the mapping held by image and stays valid while image is open.
    const uint8_t* data = nullptr;
    qint64 size = 0;
};

IconLibrary::IconLibrary(Device& dev) : dev_(dev) {
    // The text tables call the hook before every language change; the
    // language chosen before the library existed is applied now.
    if (dev_.texts) {
        // The hook keeps the imports category's name in step with the language.
        dev_.texts->icon_language_hook = [this](int language) { language_hook(language); };
        if (dev_.texts->language() >= 0) language_hook(dev_.texts->language());
    }
    start();
}

IconLibrary::~IconLibrary() {
    if (dev_.texts) dev_.texts->icon_language_hook = nullptr;
}

void IconLibrary::start() {
    load_extra_definition();
    rebuild_categories(true);
}

void IconLibrary::load_extra_definition() {
    // 255 means no extra set; icon_set_of tests for it before comparing, so no name is taken as
    // extra.
    extra_marker_ = 255;
    for (auto& t : extra_texts_) t.clear();
    std::string all;
    if (!read_file(dev_.paths.map("ICONS\\XTRA.def"), all, 4096)) return;
    std::vector<std::string> lines;
    size_t i = 0;
    // Takes the marker line and at most four text lines, each without its line end.
    while (i < all.size() && lines.size() < 5) {
        size_t e = all.find('\n', i);
        if (e == std::string::npos) e = all.size();
        std::string line = all.substr(i, e - i);
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
        lines.push_back(line);
        i = e + 1;
    }
    if (lines.empty()) return;
    const std::string& buf = lines[0];
    // The first line must be exactly one character, the last character that marks an extra-set
    // name; otherwise the extra set stays off.
    if (!LT_CHECK(dev_, buf.size() == 1)) return;  // "strlen(buf) == 1": no extra set
    extra_marker_ = static_cast<unsigned char>(buf[0]);
    for (size_t k = 1; k < lines.size(); ++k) {
        std::string t = lines[k];
        // A text too long for a category name is cut to fit.
        if (!LT_CHECK(dev_, t.size() < CATEGORY_NAME_SIZE - 1)) t.resize(CATEGORY_NAME_SIZE - 2);
        extra_texts_[k - 1] = t;
    }
}

// Only the last character before any NUL decides. For example, "Foo!" is PCS, a name ending in the
// extra marker is extra, and anything else, including an empty name, is standard.
int IconLibrary::icon_set_of(std::string_view name) const {
    size_t len = name.find('\0');
    if (len == std::string_view::npos) len = name.size();
    if (len == 0) return ICON_SET_STANDARD;
    const unsigned char last = static_cast<unsigned char>(name[len - 1]);
    if (last == '!') return ICON_SET_PCS;
    if (extra_marker_ != 255 && last == extra_marker_) return ICON_SET_EXTRA;
    return ICON_SET_STANDARD;
}

IconLibrary::Library* IconLibrary::library(int set, int slot) {
    if (set < 0 || set >= ICON_SETS || slot < 0 || slot >= ICON_SLOTS) return nullptr;
    // An empty file name marks a slot with no library in that set.
    if (!*kIndexFiles[set][slot]) return nullptr;
    auto& lib = libs_[set][slot];
    if (!lib) lib = std::make_unique<Library>();
    if (!lib->tried) {
        lib->tried = true;
        // The image file is opened only when its index was read.
        if (read_file(dev_.paths.map(kIndexFiles[set][slot]), lib->index, kMaxIndexFile)) {
            lib->image.setFileName(QString::fromStdString(dev_.paths.map(kImageFiles[set][slot]).string()));
            if (lib->image.open(QIODevice::ReadOnly)) {
                lib->size = lib->image.size();
                lib->data = lib->size > 0 ? lib->image.map(0, lib->size) : nullptr;
                lib->present = lib->data != nullptr;
            }
        }
        // A failed slot keeps no index text and no open file.
        if (!lib->present) {
            lib->index.clear();
            lib->image.close();
        }
    }
    return lib->present ? lib.get() : nullptr;
}

bool IconLibrary::library_present(int set, int slot) { return library(set, slot) != nullptr; }

// Dropping the Library objects closes and unmaps their images; the next lookup reads both files
// again.
void IconLibrary::close_libraries() {
    for (auto& set : libs_)
        for (auto& lib : set) lib.reset();
    ++generation_;
}

std::optional<IconLocation> IconLibrary::find_picture(std::string_view name, int preferred_slot) {
    size_t z = name.find('\0');
    if (z != std::string_view::npos) name = name.substr(0, z);
    if (name.empty()) return std::nullopt;
    const int set = icon_set_of(name);
    auto try_slot = [&](int slot) -> std::optional<IconLocation> {
        Library* lib = library(set, slot);
        if (!lib) return std::nullopt;
        // The record's offset and length locate the picture's bytes in the mapped image file.
        auto rec = tbl_find(reinterpret_cast<const uint8_t*>(lib->index.data()), lib->index.size(), name);
        if (!rec) return std::nullopt;
        return IconLocation{set, slot, rec->offset, rec->length};
    };
    // The preferred slot comes first, then the others from the highest down. With preferred slot 0
    // the order is 0, 2, 1, and slot 2 has no files in any set.
    if (preferred_slot >= 0 && preferred_slot < ICON_SLOTS)
        if (auto r = try_slot(preferred_slot)) return r;
    for (int slot = ICON_SLOTS - 1; slot >= 0; --slot) {
        if (slot == preferred_slot) continue;
        if (auto r = try_slot(slot)) return r;
    }
    return std::nullopt;
}

bool IconLibrary::icon_exists(std::string_view name) {
    // Tried in order: the libraries, the imported list, then a picture file at the imported path.
    if (name.empty() || name.front() == '\0') return false;
    if (find_picture(name)) return true;
    if (is_imported(name)) return true;
    std::error_code ec;
    fs::path p = dev_.paths.map(imported_picture_path(name));
    return !p.empty() && fs::is_regular_file(p, ec);
}

// A library hit reports its location's size class, an imported picture file counts as large, and 0
// means not found.
int IconLibrary::icon_size_class(std::string_view name, int preferred_slot) {
    if (auto loc = find_picture(name, preferred_slot)) return loc->size_class();
    std::error_code ec;
    fs::path p = dev_.paths.map(imported_picture_path(name));
    if (!p.empty() && fs::is_regular_file(p, ec)) return ICON_SIZE_LARGE;
    return 0;
}

bool IconLibrary::load_picture(std::string_view name, std::string& bytes, int preferred_slot) {
    bytes.clear();
    if (auto loc = find_picture(name, preferred_slot)) {
        Library* lib = library(loc->set, loc->slot);
        if (!lib) return false;
        // Summed in 64 bits, so a large offset plus length cannot wrap past the size check.
        const uint64_t end = uint64_t(loc->offset) + loc->length;
        if (loc->length < 2 || end > uint64_t(lib->size)) return false;  // record points outside the file
        bytes.assign(reinterpret_cast<const char*>(lib->data) + loc->offset, loc->length);
        return true;
    }
    fs::path p = dev_.paths.map(imported_picture_path(name));
    std::error_code ec;
    if (p.empty() || !fs::is_regular_file(p, ec)) return false;
    if (!read_file(p, bytes, kMaxImportedPicture) || bytes.size() < 2) return false;
    // An imported picture still in the older run-length form is rewritten as
    // a PNG the first time it is loaded; the PNG is read from then on.
    if (is_tw_picture(bytes.data(), bytes.size()) && dev_.pictures &&
        dev_.pictures->upgrade_picture(std::string(name)) &&
        (!read_file(p, bytes, kMaxImportedPicture) || bytes.size() < 2))
        return false;
    return true;
}

bool IconLibrary::decode_picture(const std::string& bytes, QImage& out) { return decode_icon_picture(bytes, out); }

bool IconLibrary::render_icon8(std::string_view name, int size_class, int key_colour, QImage& out) {
    int w = ICON_LARGE_W, h = ICON_LARGE_H;
    if (size_class == ICON_SIZE_SMALL) {
        w = ICON_SMALL_W;
        h = ICON_SMALL_H;
    } else if (!LT_CHECK(dev_, "Incompatible Icon size" && size_class == ICON_SIZE_LARGE)) {
        size_class = ICON_SIZE_LARGE;
    }
    // A key-size image in the unreadable colour is given even on failure, so callers always have
    // something to draw.
    auto unreadable = [&] {
        out = QImage(w, h, QImage::Format_Indexed8);
        out.setColorTable(palette_color_table());
        out.fill(PAL_UNREADABLE);
        return false;
    };
    std::string bytes;
    QImage pic;
    // Small pictures prefer slot 0 and large ones slot 1; an unknown size class has been checked
    // and treated as large.
    if (!load_picture(name, bytes, size_class == ICON_SIZE_SMALL ? 0 : 1) || !decode_picture(bytes, pic))
        return unreadable();
    // With no key colour (negative), white is the fill and indexed pictures keep their border
    // white.
    const int fill = key_colour >= 0 ? key_fill_colour(key_colour) : PAL_WHITE;
    // Indexed pictures keep their own indices and only have their border white replaced. Colour
    // pictures are always matched onto the palette over the fill colour.
    if (pic.format() == QImage::Format_Indexed8) {
        out = (pic.width() == w && pic.height() == h) ? pic : scale_indexed(pic, w, h);
        if (key_colour >= 0) recolour_border_white(out, static_cast<uint8_t>(fill));
    } else {
        out = argb_to_indexed(pic, w, h, fill);
    }
    return true;
}

std::string IconLibrary::imported_picture_path(std::string_view name) {
    size_t z = name.find('\0');
    if (z != std::string_view::npos) name = name.substr(0, z);
    std::string file = name_to_file(name);
    if (file.empty()) return {};
    unsigned char second = file.size() > 1 ? static_cast<unsigned char>(file[1]) : 0;
    if (second >= 'a' && second <= 'z') second -= 32;
    // Files are grouped by the first character and by the upper-cased second character's range.
    // "Apple" gives ICONS\A\OS\Apple.TWK because 'P' lies before 'T' but not before 'O'. A
    // one-character name, a digit or other low byte falls in AD, and a byte past 'Z' falls in TZ.
    const char* group = second < 'E' ? "AD" : second < 'I' ? "EH" : second < 'O' ? "IN" : second < 'T' ? "OS" : "TZ";
    return "ICONS\\" + file.substr(0, 1) + "\\" + group + "\\" + file + ".TWK";
}

// Categories ---------------------------------------------------------------

void IconLibrary::rebuild_categories(bool include_imports) {
    categories_.clear();
    fs::path dir = dev_.paths.map("ICONS\\CATS");
    std::error_code ec;
    std::vector<fs::directory_entry> entries;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(*it);
    // Sorted by path, so when two directories carry the same number the later one in sort order
    // wins, whatever order the directory listing gives.
    std::sort(entries.begin(), entries.end(),
              [](const fs::directory_entry& a, const fs::directory_entry& b) { return a.path() < b.path(); });
    const std::string imports = imports_category_name(language_);
    bool have_imports = false;
    for (const auto& e : entries) {
        const std::string entry = e.path().filename().string();
        std::error_code ec2;
        // The imports entry is matched case-insensitively and kept out of the numbered categories,
        // whether or not it is a directory.
        if (iequals(entry, imports)) {
            have_imports = true;
            continue;
        }
        if (!e.is_directory(ec2)) continue;
        // A category directory is NAME.N with N up to three digits and at most
        // MAX_CATEGORY_NUMBER. For example, "Animals.012" becomes category 12 named Animals,
        // captioned by the first line of Animals.NAM beside it, else by its name.
        const size_t dot = entry.rfind('.');
        if (dot == std::string::npos || dot == 0) continue;
        const std::string digits = entry.substr(dot + 1);
        if (!all_digits(digits) || digits.size() > 3) continue;
        const int n = std::stoi(digits);
        if (n < 0 || n > MAX_CATEGORY_NUMBER) continue;
        if (!LT_CHECK(dev_, std::strlen(kCatsDir) + entry.size() < CATEGORY_PATH_SIZE - 1)) continue;
        if (!LT_CHECK(dev_, entry.size() < CATEGORY_NAME_SIZE)) continue;
        // Numbers may skip, leaving categories with an empty entry, which category_icons treats as
        // empty.
        if (static_cast<int>(categories_.size()) <= n) categories_.resize(size_t(n) + 1);
        IconCategory& c = categories_[size_t(n)];
        c.entry = entry;
        c.name = entry.substr(0, dot);
        c.caption = c.name;
        std::string cap;
        if (read_first_line(dev_.paths.map(kCatsDir + c.name + ".NAM"), cap, CATEGORY_NAME_SIZE - 1) &&
            !cap.empty())
            c.caption = cap;
        c.imports = false;
    }
    if (include_imports && have_imports) {
        // The imports category takes the first gap left by the numbering, else a new entry at the
        // end.
        size_t free_index = 0;
        while (free_index < categories_.size() && !categories_[free_index].entry.empty()) ++free_index;
        if (free_index == categories_.size()) categories_.emplace_back();
        IconCategory& c = categories_[free_index];
        c.entry = imports;
        c.name = imports;
        const char* caption = dev_.txt(_IMPCAT575);
        // An empty text falls back to the directory name.
        c.caption = *caption ? caption : imports;
        c.imports = true;
    }
}

const IconCategory& IconLibrary::category(int n) const {
    if (n < 0 || n >= category_count()) return no_category_;
    return categories_[size_t(n)];
}

int IconLibrary::chooser_item_count(bool include_imports) const {
    // Thirty categories give 32 items with imports and 28 without.
    return include_imports ? std::min(category_count() + 8, 32) : std::min(category_count() + 4, 28);
}

std::vector<std::string> IconLibrary::category_icons(int n) {
    std::vector<std::string> names;
    const IconCategory& c = category(n);
    if (c.entry.empty()) return names;
    if (c.imports) return imported_icons();
    std::vector<std::pair<std::string, std::string>> found;  // (extension, name)
    std::error_code ec;
    for (fs::directory_iterator it(dev_.paths.map(kCatsDir + c.entry), ec), end; !ec && it != end;
         it.increment(ec)) {
        std::error_code ec2;
        if (!it->is_regular_file(ec2)) continue;
        const std::string f = it->path().filename().string();
        const size_t dot = f.rfind('.');
        // Only files whose extension starts with '0' are icons; the part before the dot is the
        // icon name, with '~' turned back into 0xF1.
        if (dot == std::string::npos || dot == 0 || dot + 1 >= f.size() || f[dot + 1] != '0') continue;
        if (dot > ICON_NAME_FIELD - 1) continue;  // longer than any icon name
        if (!LT_CHECK(dev_, found.size() < MAX_CAT_ICONS)) break;  // "i < MAX_CAT_ICONS"
        found.emplace_back(f.substr(dot + 1), file_to_name(f.substr(0, dot)));
    }
    // Pairs sort by extension first, so "Cat.002" comes before "Ant.010" and the extensions set
    // the chooser order.
    std::sort(found.begin(), found.end());
    for (auto& f : found) names.push_back(std::move(f.second));
    return names;
}

std::string IconLibrary::category_dir_of_set(int set) const {
    if (set == ICON_SET_PCS) return "PCS";
    // The extra set's directory is its first text line, which is empty when XTRA.def gave none; no
    // search is made then.
    if (set == ICON_SET_EXTRA) return extra_texts_[0];
    return "Alphabet";
}

bool IconLibrary::locate_in_categories(std::string_view name) {
    located_category_.clear();
    located_file_.clear();
    size_t z = name.find('\0');
    if (z != std::string_view::npos) name = name.substr(0, z);
    if (name.empty()) return false;
    const int set = icon_set_of(name);
    const std::string want = category_dir_of_set(set);
    const std::string stem = name_to_file(name);
    std::error_code ec;
    fs::path cats = dev_.paths.map("ICONS\\CATS");
    if (!want.empty()) {
        for (fs::directory_iterator it(cats, ec), end; !ec && it != end; it.increment(ec)) {
            std::error_code ec2;
            if (!it->is_directory(ec2)) continue;
            const std::string entry = it->path().filename().string();
            const size_t dot = entry.rfind('.');
            const std::string cname = dot == std::string::npos ? entry : entry.substr(0, dot);
            // Directories are compared by name without their number, so "PCS.003" matches the PCS
            // set.
            if (!iequals(cname, want)) continue;
            std::error_code ec3;
            for (fs::directory_iterator f(it->path(), ec3), fend; !ec3 && f != fend; f.increment(ec3)) {
                const std::string file = f->path().filename().string();
                const size_t fdot = file.rfind('.');
                if (fdot == std::string::npos || fdot + 1 >= file.size() || file[fdot + 1] != '0') continue;
                if (!iequals(file.substr(0, fdot), stem)) continue;
                located_category_ = entry;
                located_file_ = file;
                return true;
            }
        }
    }
    // Only standard names are logged as missing.
    if (set == ICON_SET_STANDARD) log_not_in_alphabet(name);
    return false;
}

void IconLibrary::log_not_in_alphabet(std::string_view name) {
    std::error_code ec;
    // Logging happens only while WriteDebugLogs.txt exists; each miss appends one line.
    if (!fs::exists(dev_.paths.map("WriteDebugLogs.txt"), ec)) return;
    std::ofstream log(dev_.paths.map("IconCats.log"), std::ios::binary | std::ios::app);
    log << name << " not in Alphabet category\r\n";
}

// Imported icons ------------------------------------------------------------

std::string IconLibrary::imports_category_name(int language) {
    const char* name = Texts::text_in(_IMPDIR576, language);
    // A missing or empty text gives IMPORTS.
    return (name && *name) ? name : "IMPORTS";
}

std::string IconLibrary::imports_list_path() const { return kCatsDir + imports_category_name(language_); }

std::vector<std::string> IconLibrary::imported_icons() const {
    std::vector<std::string> names;
    std::string all;
    // The list is read from disk on every call, so is_imported reads it again each time. Each
    // line's name ends at the first tab or CR. Empty or overlong names are skipped, and at most
    // MAX_CAT_ICONS are kept.
    if (!read_file(dev_.paths.map(imports_list_path()), all, kMaxListFile)) return names;
    size_t i = 0;
    while (i < all.size()) {
        size_t e = all.find('\n', i);
        if (e == std::string::npos) e = all.size();
        std::string line = all.substr(i, e - i);
        i = e + 1;
        size_t cut = line.find_first_of("\t\r");
        if (cut != std::string::npos) line.resize(cut);
        if (line.empty() || line.size() > ICON_NAME_FIELD - 1) continue;
        if (names.size() >= MAX_CAT_ICONS) break;
        names.push_back(line);
    }
    return names;
}

bool IconLibrary::is_imported(std::string_view name) const {
    size_t z = name.find('\0');
    if (z != std::string_view::npos) name = name.substr(0, z);
    for (const auto& n : imported_icons())
        if (iequals(n, name)) return true;
    return false;
}

void IconLibrary::language_hook(int language) {
    // Set first so the imports list path follows the new language.
    language_ = language;
    const std::string target = imports_category_name(language);
    const fs::path target_path = dev_.paths.map(kCatsDir + target);
    std::error_code ec;
    // The first imports entry found under another of languages 0 to 8 is renamed to this
    // language's name; only one is moved, and with none found nothing changes.
    for (int l = 0; l <= 8; ++l) {
        const std::string other = imports_category_name(l);
        if (other == target) continue;
        const fs::path from = dev_.paths.map(kCatsDir + other);
        if (from.empty() || !fs::exists(from, ec)) continue;
        // The entry at the target name is removed first, since renaming onto an existing non-empty
        // directory fails.
        if (fs::exists(target_path, ec)) fs::remove_all(target_path, ec);
        fs::rename(from, target_path, ec);
        break;
    }
}

}  // namespace lt
