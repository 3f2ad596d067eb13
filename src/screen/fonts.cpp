#include "screen/fonts.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QRegularExpression>
#include <QGuiApplication>
#include <QPainter>
#include <QRawFont>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <unordered_map>

#include "core/check.h"
#include "core/cp1252.h"
#include "core/device.h"
#include "core/seams.h"
#include "core/paths.h"
#include "screen/palette.h"

namespace lt {

namespace {

struct SizeSpec {
    bool title_face;  // size 1 has its own face chain
    int height;       // cell height in pixels (ascent + descent)
    int weight;
    int point_size;
};
constexpr SizeSpec kSizes[TEXT_SIZES] = {
    {false, 12, 400, 6}, {true, 13, 600, 8},  {false, 15, 700, 9},  {false, 21, 400, 11},
    {false, 23, 400, 11}, {false, 26, 400, 15}, {false, 39, 400, 21}, {false, 21, 600, 11},
};

// Faces in order of preference; the last one ships with the system.
const char* const kMainFaces[] = {"Inder", "Quintara", "Verdana", "DejaVu Sans"};
const char* const kTitleFaces[] = {"Muhle", "Tahoma", "DejaVu Sans"};
const char* const kMenuFaces[] = {"Verdana", "DejaVu Sans"};

constexpr unsigned kRestrictionMax = 4096;
constexpr unsigned kRestrictionMessageMax = 1024;

bool have_gui() { return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr; }

// A font of the face whose cell (ascent + descent) is at most `height`
// pixels, as the height of a GDI font asks for.
QFont make_font(const QString& face, int height, int weight) {
    QFont f(face);
    f.setWeight(static_cast<QFont::Weight>(weight));
    f.setStyleStrategy(QFont::PreferAntialias);
    f.setHintingPreference(QFont::PreferFullHinting);
    // The largest pixel size whose cell fits, found from the proportion of
    // the first try instead of stepping down from the top (each size tried
    // loads a font engine); cells grow with the pixel size.
    auto cell = [&](int px) {
        f.setPixelSize(px);
        return QFontMetrics(f).height();
    };
    const int top = cell(height);
    int px = height;
    if (top > height) {
        px = std::clamp(height * height / std::max(1, top), 1, height - 1);
        if (cell(px) > height) {
            while (px > 1 && cell(px - 1) > height) --px;
            if (px > 1) --px;
        } else {
            while (px + 1 < height && cell(px + 1) <= height) ++px;
        }
    }
    f.setPixelSize(px);
    return f;
}

// The first face of the chain that the system reports back by that exact name.
// A face the font database does not list is never reported back, so it is
// passed over without building its font (each size tried asks the system).
template <size_t N>
QFont pick_face(const char* const (&faces)[N], int height, int weight, QString* taken, const QStringList& installed) {
    for (size_t i = 0; i < N; ++i) {
        if (i + 1 < N && !installed.contains(QLatin1String(faces[i]), Qt::CaseInsensitive)) continue;
        QFont f = make_font(QString::fromLatin1(faces[i]), height, weight);
        if (QFontInfo(f).family() == QLatin1String(faces[i])) {
            if (taken) *taken = QString::fromLatin1(faces[i]);
            return f;
        }
    }
    // None of them: whatever the system gives for the last.
    QFont f = make_font(QString::fromLatin1(faces[N - 1]), height, weight);
    if (taken) *taken = QFontInfo(f).family();
    return f;
}

constexpr char kSizeCacheHeader[] = "LT-FONTS 1";

// The font with the face and pixel size that make_font settles on.
QFont font_at(const QString& face, int px, int weight) {
    QFont f(face);
    f.setWeight(static_cast<QFont::Weight>(weight));
    f.setStyleStrategy(QFont::PreferAntialias);
    f.setHintingPreference(QFont::PreferFullHinting);
    f.setPixelSize(px);
    return f;
}

// The identity of the font file a font is drawn from: its header table
// (revision, dates, units and bounds), as hex.
std::string font_file_identity(const QFont& f) {
    const QByteArray head = QRawFont::fromFont(f).fontTable("head");
    return head.isEmpty() ? std::string("-") : head.toHex().toStdString();
}

// The font list and the Qt version: what choosing among the faces depends on.
std::string font_list_stamp(const QStringList& families) {
    uint64_t h = 1469598103934665603ull;
    for (const QString& f : families) {
        for (QChar c : f) h = (h ^ c.unicode()) * 1099511628211ull;
        h = (h ^ 0xFFFFu) * 1099511628211ull;
    }
    char buf[96];
    std::snprintf(buf, sizeof buf, "%s %016llx", qVersion(), static_cast<unsigned long long>(h));
    return buf;
}

}  // namespace

std::array<FontSizeChoice, TEXT_SIZES> parse_font_size_cache(std::string_view text, std::string_view stamp) {
    std::array<FontSizeChoice, TEXT_SIZES> out{};
    size_t pos = 0;
    auto next_line = [&](std::string& line) {
        const size_t nl = text.find('\n', pos);
        if (nl == std::string_view::npos) return false;
        line.assign(text.substr(pos, nl - pos));
        pos = nl + 1;
        return true;
    };
    std::string line;
    if (!next_line(line) || line != kSizeCacheHeader) return out;
    if (!next_line(line) || line != stamp) return out;
    while (next_line(line)) {
        int size = -1, px = 0, height = 0, used = 0;
        char ident[256] = {};
        if (line.find('\0') != std::string::npos ||
            std::sscanf(line.c_str(), "%d %d %d %255s %n", &size, &px, &height, ident, &used) != 4 || used <= 0 ||
            size < 0 || size >= TEXT_SIZES || px < 1 || px > 200 || height < 1 || height > 400 ||
            size_t(used) >= line.size())
            continue;
        const std::string names = line.substr(size_t(used));
        const size_t tab = names.find('\t');
        if (tab == std::string::npos || tab == 0 || tab + 1 >= names.size()) continue;
        FontSizeChoice& c = out[size_t(size)];
        c.px = px;
        c.height = height;
        c.identity = ident;
        c.family = QString::fromUtf8(names.substr(0, tab));
        c.face = QString::fromUtf8(names.substr(tab + 1));
    }
    return out;
}

QString device_text_to_qstring(std::string_view text) {
    QString s;
    s.reserve(static_cast<qsizetype>(text.size()));
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        const unsigned char next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
        if (c == 0x18) {
            s += QChar(0x2191);
        } else if (c == 0x19) {
            s += QChar(0x2193);
        } else if (c == 0x8E && next == 0x8F) {
            s += QChar(0x2190);
            ++i;
        } else if (c == 0x8F && next == 0x90) {
            s += QChar(0x2192);
            ++i;
        } else {
            s += QChar(static_cast<char16_t>(cp1252_to_unicode(c)));
        }
    }
    return s;
}

Fonts::Fonts(Device& dev) : dev_(dev) {
    // The main loop wraps the message-window text with the window's font.
    dev_.seams.message_text_width = [this](const std::string& text) {
        if (!create()) return 8 * static_cast<int>(text.size());
        const std::array<int, 256>& widths = width_table(SET_ED1_FONT);
        int w = 0;
        for (unsigned char c : text) w += widths[c];
        return w;
    };
    dev_.seams.message_line_height = [this] { return create() ? line_height(SET_ED1_FONT) : 16; };
    load_tool_restrictions();
}

Fonts::~Fonts() {
    dev_.seams.message_text_width = nullptr;
    dev_.seams.message_line_height = nullptr;
}

// Each size is made when first asked for: making one asks the system's font
// matching several times, and a start draws with only a few of them.
bool Fonts::create() {
    if (created_) return true;
    if (!have_gui()) return false;
    installed_ = QFontDatabase::families();
    created_ = true;
    read_size_cache();
    return true;
}

// The cache of chosen sizes: a start takes each size's face and pixel size
// from it instead of trying pixel sizes (each try loads a font engine). An
// entry counts only when the font list and Qt are the same and the font it
// names still has that face, cell height and file; else the size is chosen
// again and the cache rewritten.
std::filesystem::path Fonts::size_cache_path() const { return dev_.paths.home() / "CACHE" / "FONTS.LST"; }

void Fonts::read_size_cache() {
    for (FontSizeChoice& c : cached_) c = FontSizeChoice{};
    cache_stamp_ = font_list_stamp(installed_);
    std::string text;
    if (dev_.paths.home().empty() || !read_file(size_cache_path(), text, 64 * 1024)) return;
    cached_ = parse_font_size_cache(text, cache_stamp_);
}

void Fonts::write_size_cache() {
    if (dev_.paths.read_only || dev_.paths.home().empty()) return;
    std::string text = std::string(kSizeCacheHeader) + "\n" + cache_stamp_ + "\n";
    char head[64];
    for (int i = 0; i < TEXT_SIZES; ++i) {
        const FontSizeChoice& c = cached_[size_t(i)];
        const QString names = c.family + QChar('\t') + c.face;
        if (c.px <= 0 || c.face.isEmpty() || names.count(QChar('\t')) != 1 || names.contains(QChar('\n'))) continue;
        std::snprintf(head, sizeof head, "%d %d %d ", i, c.px, c.height);
        text += head + c.identity + " " + names.toStdString() + "\n";
    }
    std::error_code ec;
    std::filesystem::create_directories(size_cache_path().parent_path(), ec);
    write_file_atomic_errno(size_cache_path(), text.data(), text.size(), /*sync=*/false);
}

const Fonts::Size& Fonts::size_entry(int size) {
    Size& z = sizes_[size_t(clamp_size(size))];
    if (!z.made && create()) {
        const SizeSpec& s = kSizes[clamp_size(size)];
        FontSizeChoice& c = cached_[size_t(clamp_size(size))];
        if (c.px > 0) {
            const QFont f = font_at(c.family, c.px, s.weight);
            if (QFontInfo(f).family() == c.face && QFontMetrics(f).height() == c.height &&
                font_file_identity(f) == c.identity) {
                z.font = f;
                z.face = c.face;
                z.text_height = c.height;
                z.made = true;
                return z;
            }
        }
        z.font = s.title_face ? pick_face(kTitleFaces, s.height, s.weight, &z.face, installed_)
                              : pick_face(kMainFaces, s.height, s.weight, &z.face, installed_);
        z.text_height = QFontMetrics(z.font).height();
        z.made = true;
        c.px = z.font.pixelSize();
        c.height = z.text_height;
        c.family = z.font.family();
        c.face = z.face;
        c.identity = font_file_identity(z.font);
        write_size_cache();
    }
    return z;
}

const QFont& Fonts::font(int size) {
    if (!create()) return fallback_font_;
    return size_entry(size).font;
}

QString Fonts::face_name(int size) { return size_entry(size).face; }

int Fonts::text_height(int size) { return size_entry(size).text_height; }

int Fonts::line_height(int size) {
    size = clamp_size(size);
    if (size == 3 || size == 4) return 12;
    return text_height(size);
}

int Fonts::point_size(int size) const { return kSizes[clamp_size(size)].point_size; }

int Fonts::message_box_line_height() { return text_height(4); }

const QFont& Fonts::menu_item_font() {
    if (!menu_font_made_ && create()) {
        menu_font_ = pick_face(kMenuFaces, 28, 400, nullptr, installed_);
        menu_font_made_ = true;
    }
    return menu_font_;
}

const std::array<int, 256>& Fonts::width_table(int size) {
    LT_CHECK(dev_, "Font City" && size == SET_ED1_FONT);
    if (!widths_made_ && create()) {
        const QFontMetrics fm(font(SET_ED1_FONT));
        for (int b = 0; b < 256; ++b)
            widths_[size_t(b)] =
                fm.horizontalAdvance(QChar(static_cast<char16_t>(cp1252_to_unicode(static_cast<unsigned char>(b)))));
        widths_made_ = true;
    }
    return widths_;
}

QSize Fonts::measure_text(std::string_view text, int size) {
    if (!create()) return {0, 0};
    const QFontMetrics fm(font(size));
    return {fm.horizontalAdvance(device_text_to_qstring(text)), fm.height()};
}

void Fonts::fit_text(int size, std::string& text, int width) {
    if (!LT_CHECK(dev_, text.size() < 256)) text.resize(255);  // "strlen(text) < BUF256"
    if (!create()) return;
    const QFontMetrics fm(font(size));
    if (fm.horizontalAdvance(device_text_to_qstring(text)) <= width) return;
    while (!text.empty() && fm.horizontalAdvance(device_text_to_qstring(text)) >= width) text.pop_back();
}

std::string Fonts::prepare(int size, std::string_view text) const {
    std::string buf(text.substr(0, std::min(text.size(), text.find('\0'))));
    if (buf.size() > DRAW_TEXT_MAX) buf.resize(DRAW_TEXT_MAX);
    if (clamp_size(size) == 1)
        for (char& c : buf) {
            if (static_cast<unsigned char>(c) == 0xAB) c = '[';
            if (static_cast<unsigned char>(c) == 0xBB) c = ']';
        }
    return buf;
}

QRect Fonts::draw_text(QImage& target, int bg, int fg, int size, std::string_view text, QRect r, unsigned flags) {
    size_t len = text.find('\0');
    if (len == std::string_view::npos) len = text.size();
    LT_CHECK(dev_, "strlen(text_string) < sizeof(buf)-1" && len <= DRAW_TEXT_MAX);
    std::string buf = prepare(size, text);
    const QRect area = r.intersected(target.rect());
    if (!create() || target.isNull() || area.isEmpty()) return area;
    if (flags & DT_FIT) {
        fit_text(size, buf, r.width());
        flags &= ~(DT_FIT | DT_END_ELLIPSIS | DT_CENTER);
    }
    QString qs = device_text_to_qstring(buf);
    int align = (flags & DT_CENTER) ? Qt::AlignHCenter : (flags & DT_RIGHT) ? Qt::AlignRight : Qt::AlignLeft;
    if (flags & DT_SINGLELINE) {
        qs.replace(QLatin1String("\r\n"), QLatin1String(" "));
        qs.replace(QChar('\n'), QChar(' '));
        qs.replace(QChar('\r'), QChar(' '));
        align |= Qt::TextSingleLine;
        align |= (flags & DT_VCENTER) ? Qt::AlignVCenter : (flags & DT_BOTTOM) ? Qt::AlignBottom : Qt::AlignTop;
    } else {
        qs.replace(QLatin1String("\r\n"), QLatin1String("\n"));
        align |= Qt::AlignTop;
    }
    const QFont& f = font(size);
    if ((flags & DT_WORDBREAK) && !(flags & DT_SINGLELINE)) {
        bool too_wide = false;
        if (flags & DT_BREAK_LONG_WORDS) {
            const QFontMetrics fm(f);
            for (const QString& w : qs.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts))
                if (fm.horizontalAdvance(w) > r.width()) too_wide = true;
        }
        align |= too_wide ? Qt::TextWrapAnywhere : Qt::TextWordWrap;
    }
    QRect box = r;
    if ((flags & DT_VCENTER) && !(flags & DT_SINGLELINE)) {
        // Multi-line centring: measure the wrapped text, then move the top down.
        const int h = QFontMetrics(f).boundingRect(r, align, qs).height();
        if (h < r.height()) box.setTop(r.top() + (r.height() - h) / 2);
    }
    const bool transparent = (flags & DT_TRANSPARENT) != 0;
    const bool indexed = target.format() == QImage::Format_Indexed8;
    // 8-bit targets cannot be painted on: draw on a 32-bit copy of the area,
    // then put the changed pixels back as their nearest palette colours.
    QImage work = indexed ? target.copy(area).convertToFormat(QImage::Format_RGB32) : QImage();
    {
        QPainter p(indexed ? &work : &target);
        const QPoint origin = indexed ? area.topLeft() : QPoint(0, 0);
        p.translate(-origin);
        p.setClipRect(area);
        if (!transparent) p.fillRect(r, QColor::fromRgb(palette_rgb(bg)));
        p.setFont(f);
        p.setPen(QColor::fromRgb(palette_rgb(fg)));
        p.drawText(box, align, qs);
    }
    if (indexed) {
        std::unordered_map<QRgb, uchar> memo;
        const QList<QRgb> table = target.colorTable();
        for (int y = 0; y < area.height(); ++y) {
            const QRgb* s = reinterpret_cast<const QRgb*>(work.constScanLine(y));
            uchar* d = target.scanLine(area.top() + y) + area.left();
            for (int x = 0; x < area.width(); ++x) {
                const QRgb c = s[x] | 0xFF000000u;
                const QRgb old = d[x] < table.size() ? (table[d[x]] | 0xFF000000u) : palette_rgb(d[x]);
                if (c == old) continue;
                auto it = memo.find(c);
                if (it == memo.end()) it = memo.emplace(c, static_cast<uchar>(nearest_palette_index(c))).first;
                d[x] = it->second;
            }
        }
    }
    return area;
}

void Fonts::load_bitmap_fonts() {
    bitmap_tried_ = true;
    for (int i = 0; i < BITMAP_FONTS; ++i) {
        const BitmapFontShape& s = bitmap_font_shape(i);
        std::string bytes;
        bitmap_[size_t(i)].unload();
        if (read_file(dev_.paths.map(s.file), bytes, s.file_bytes() + 4096))
            bitmap_[size_t(i)].load(i, bytes.data(), bytes.size());
    }
}

void Fonts::reload_bitmap_fonts() { load_bitmap_fonts(); }

const BitmapFont& Fonts::bitmap_font(int font) {
    if (!bitmap_tried_) load_bitmap_fonts();
    return bitmap_[size_t((font >= 0 && font < BITMAP_FONTS) ? font : 0)];
}

int Fonts::draw_bitmap_text(QImage& target, int x, int y, int fg, int bg, int font, std::string_view text) {
    return bitmap_font(font).draw(target, x, y, fg, bg, text);
}

void Fonts::load_tool_restrictions() {
    restricted_.clear();
    restriction_message_.clear();
    read_file(dev_.paths.map("Voc\\Default\\Tools.def"), restricted_, kRestrictionMax);
    std::string msg;
    if (read_file(dev_.paths.map("Voc\\Default\\Tools.txt"), msg, kRestrictionMessageMax)) {
        while (!msg.empty() && (msg.back() == '\r' || msg.back() == '\n')) msg.pop_back();
        restriction_message_ = msg;
    }
}

bool Fonts::function_restricted(int function) const {
    if (function <= 0 || function > 255) return false;
    return restricted_.find(static_cast<char>(function)) != std::string::npos;
}

}  // namespace lt
