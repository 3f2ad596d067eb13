/*
 * Turns a Document's runs into saved files: plain UTF-8 text, RTF with pictures as hex-encoded PNG
 * groups, or PDF pages painted with a word-wrapping layout. Every writer starts at run `from_run`
 * and splits run text with the same line-end rule, so a line break means the same in each format.
 * paint_document first turns runs into measured items (words with their trailing blanks, pictures,
 * blank lines), then places them line by line and page by page. write_document_pdf drives it
 * through a 96-dpi QPdfWriter writing a temporary file that is renamed over the target, and
 * save_document picks the writer by SaveFormat.
 */
#include "reports/doc_writers.h"

#include <QBuffer>
#include <QByteArray>
#include <QFont>
#include <QFontMetricsF>
#include <QLocale>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QString>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "core/cp1252.h"
#include "core/paths.h"

namespace lt {

namespace {

// Line ends of device text: "\r\n", "\n" and a lone "\r" each end a line.
template <class F>
void for_each_line_piece(const std::string& s, F f) {
    // f gets each piece with true when a line end follows it, then the rest with false, even when
    // that rest is empty: "a\r\nb" gives ("a",true),("b",false) and "a\n" gives
    // ("a",true),("",false).
    size_t start = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\r' || s[i] == '\n') {
            f(std::string_view(s).substr(start, i - start), true);
            // Steps over the '\n' of a "\r\n" pair so the pair counts as one line end, not two
            // with an empty line between.
            if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') ++i;
            start = i + 1;
        }
    }
    f(std::string_view(s).substr(start), false);
}

}  // namespace

// Gathers Windows-1252 bytes and converts to UTF-8 once at the end; every line end, including a
// lone "\r", becomes "\n".
std::string document_text(const Document& doc, bool textized, size_t from_run) {
    std::string cp;
    for (size_t r = from_run; r < doc.runs.size(); ++r) {
        const DocRun& run = doc.runs[r];
        if (run.picture >= 0) {
            // A picture contributes its alt text only when textized and its index is inside
            // doc.pictures; otherwise it is dropped.
            if (textized && size_t(run.picture) < doc.pictures.size()) cp += doc.pictures[size_t(run.picture)].alt;
            continue;
        }
        for_each_line_piece(run.text, [&](std::string_view piece, bool eol) {
            cp += piece;
            if (eol) cp += '\n';
        });
    }
    return cp1252_to_utf8(cp);
}

std::string document_rtf(const Document& doc, bool pictures, size_t from_run) {
    // ansicpg1252 matches the document's Windows-1252 bytes, which are written as \'hh escapes
    // rather than converted.
    std::string o =
        "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\fswiss Arial;}}\n"
        "{\\info{\\title ";
    // Escapes RTF specials with a backslash, turns tab into \tab, writes bytes of 0x80 and above
    // as hex (0xE9 becomes \'e9), and drops other control bytes below 0x20.
    auto escape = [](std::string& out, std::string_view s) {
        static const char hex[] = "0123456789abcdef";
        for (unsigned char c : s) {
            if (c == '\\' || c == '{' || c == '}') {
                out += '\\';
                out += char(c);
            } else if (c == '\t') {
                out += "\\tab ";
            } else if (c >= 0x80) {
                out += "\\'";
                out += hex[c >> 4];
                out += hex[c & 15];
            } else if (c >= 0x20) {
                out += char(c);
            }
        }
    };
    escape(o, doc.title);
    o += "}}\n\\viewkind4\\uc1\\pard\\f0\\fs20 ";
    for (size_t r = from_run; r < doc.runs.size(); ++r) {
        const DocRun& run = doc.runs[r];
        if (run.picture >= 0) {
            // A picture is skipped when pictures are off, its index is out of range, its image is
            // null or PNG encoding fails.
            if (!pictures || size_t(run.picture) >= doc.pictures.size()) continue;
            const QImage& img = doc.pictures[size_t(run.picture)].image;
            QByteArray png;
            QBuffer buf(&png);
            buf.open(QIODevice::WriteOnly);
            if (img.isNull() || !img.save(&buf, "PNG")) continue;
            // 96 pixels per inch: 15 twips a pixel.
            o += "{\\pict\\pngblip\\picw" + std::to_string(img.width()) + "\\pich" + std::to_string(img.height()) +
                 "\\picwgoal" + std::to_string(img.width() * 15) + "\\pichgoal" + std::to_string(img.height() * 15) +
                 "\n";
            // The PNG goes out as hex in lines of 128 digits: a 1000-byte PNG gives 2000 digits,
            // so 15 full lines and one of 80.
            const QByteArray hexed = png.toHex();
            for (qsizetype i = 0; i < hexed.size(); i += 128) {
                o.append(hexed.constData() + i, size_t(std::min<qsizetype>(128, hexed.size() - i)));
                o += '\n';
            }
            o += "}";
            continue;
        }
        for_each_line_piece(run.text, [&](std::string_view piece, bool eol) {
            escape(o, piece);
            if (eol) o += "\\par\n";
        });
    }
    // The final \par ends the last paragraph even when the text has no closing line end.
    o += "\\par\n}\n";
    return o;
}

// Uses the default QLocale's territory: the listed territories get Letter, every other one A4.
QPageSize locale_page_size() {
    switch (QLocale().territory()) {
        case QLocale::UnitedStates:
        case QLocale::Canada:
        case QLocale::Mexico:
        case QLocale::Chile:
        case QLocale::Colombia:
        case QLocale::Venezuela:
        case QLocale::Philippines:
        case QLocale::CostaRica:
        case QLocale::Guatemala:
        case QLocale::PuertoRico:
            return QPageSize(QPageSize::Letter);
        default:
            return QPageSize(QPageSize::A4);
    }
}

namespace {

// A laid-out item: a word (with the blank after it) or a picture.
struct Item {
    // For a word, w covers the blanks after it; for a picture, w is its drawn width plus a 2-unit
    // gap, and h its drawn height.
    QString text;
    int picture = -1;
    qreal w = 0, h = 0;
    bool line_end = false;  // a forced line end follows
};

}  // namespace

int paint_document(const Document& doc, QPagedPaintDevice& out, size_t from_run) {
    QPainter p;
    if (!p.begin(&out)) return 0;
    // Layout in units of 1/96 inch whatever the device's resolution, so that
    // pictures come out at their screen size on a printer as in a PDF.
    const qreal unit = out.logicalDpiX() / 96.0;
    p.scale(unit, unit);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(13);
    // No shaping keeps ligatures out, so the text reads back as typed.
    font.setStyleStrategy(QFont::PreferNoShaping);
    p.setFont(font);
    const QFontMetricsF fm(font);
    // Page size in 1/96-inch units, the same units as item widths and picture sizes.
    const qreal width = p.viewport().width() / unit;
    const qreal height = p.viewport().height() / unit;

    std::vector<Item> items;
    for (size_t r = from_run; r < doc.runs.size(); ++r) {
        const DocRun& run = doc.runs[r];
        if (run.picture >= 0) {
            if (size_t(run.picture) >= doc.pictures.size()) continue;
            const QImage& img = doc.pictures[size_t(run.picture)].image;
            Item it;
            it.picture = run.picture;
            qreal w = img.width(), h = img.height();
            if (w > width) {  // never wider than the page
                h = h * width / w;
                w = width;
            }
            // Scaling keeps the aspect ratio: 1000x500 on a 700-wide page becomes 700x350 by the
            // width check, and only then is height checked.
            if (h > height) {
                w = w * height / h;
                h = height;
            }
            it.w = w + 2;
            it.h = h;
            items.push_back(it);
            continue;
        }
        for_each_line_piece(run.text, [&](std::string_view piece, bool eol) {
            const QString s = QString::fromStdString(cp1252_to_utf8(piece));
            qsizetype i = 0;
            // Each item is a run of non-blanks plus the blanks after it, so leading blanks become
            // an item of their own: "  ab cd" gives "  ", "ab ", "cd".
            while (i < s.size()) {
                qsizetype j = i;
                while (j < s.size() && s[j] != u' ' && s[j] != u'\t') ++j;
                while (j < s.size() && (s[j] == u' ' || s[j] == u'\t')) ++j;
                Item it;
                it.text = s.mid(i, j - i);
                it.text.replace(u'\t', QStringLiteral("    "));
                it.w = fm.horizontalAdvance(it.text);
                it.h = fm.height();
                items.push_back(it);
                i = j;
            }
            // A line end with no item since the last one (or at the very start) adds a blank item
            // one text line high, so empty lines keep their height; the line end is then marked on
            // the last item, which may be a picture.
            if (eol) {
                if (items.empty() || items.back().line_end) {
                    Item blank;
                    blank.h = fm.height();
                    items.push_back(blank);
                }
                items.back().line_end = true;
            }
        });
    }

    // Counts the first page before anything is drawn, so a document with nothing to draw still
    // reports one page.
    int pages = 1;
    qreal y = 0;
    size_t i = 0;
    while (i < items.size()) {
        // One line: items up to the width or a forced end.
        size_t j = i;
        qreal x = 0, line_h = fm.height();
        while (j < items.size()) {
            // The first item of a line is always taken, even when wider than the page, so each
            // pass moves forward.
            if (j > i && x + items[j].w > width) break;
            x += items[j].w;
            line_h = std::max(line_h, items[j].h);
            if (items[j++].line_end) break;
        }
        // Breaks the page only when the line does not fit and is not already at the top, so a line
        // taller than the page is drawn anyway instead of looping.
        if (y + line_h > height && y > 0) {
            if (!out.newPage()) return 0;
            ++pages;
            y = 0;
        }
        x = 0;
        for (size_t k = i; k < j; ++k) {
            const Item& it = items[k];
            if (it.picture >= 0) {
                const QImage& img = doc.pictures[size_t(it.picture)].image;
                // Pictures sit on the line's bottom edge and are drawn 2 units narrower than their
                // item, leaving the gap.
                p.drawImage(QRectF(x, y + line_h - it.h, it.w - 2, it.h), img);
            } else if (!it.text.isEmpty()) {
                // Text baselines sit one descent above the line's bottom, aligned with picture
                // bottoms.
                p.drawText(QPointF(x, y + line_h - fm.descent()), it.text);
            }
            x += it.w;
        }
        y += line_h + 2;
        i = j;
    }
    // A failing end() reports 0 even after pages were drawn.
    return p.end() ? pages : 0;
}

bool write_document_pdf(const Document& doc, const std::filesystem::path& path, std::string* error, size_t from_run) {
    // The temporary name adds ".tmp" and the process id to the target path.
    const std::filesystem::path tmp = path.string() + ".tmp" + std::to_string(::getpid());
    bool ok = false;
    {
        QPdfWriter pdf(QString::fromStdString(tmp.string()));
        // At 96 dpi the unit in paint_document is 1, so layout units are device pixels.
        pdf.setResolution(96);
        pdf.setPageSize(locale_page_size());
        pdf.setPageMargins(QMarginsF(15, 15, 15, 15), QPageLayout::Millimeter);
        pdf.setTitle(QString::fromStdString(cp1252_to_utf8(doc.title)));
        pdf.setCreator(QStringLiteral("lumentalker"));
        ok = paint_document(doc, pdf, from_run) > 0;
    }
    std::error_code ec;
    // Renames only after a successful paint; on any failure the error names the target, adds the
    // system text only when the rename failed, and removes the temporary file.
    if (ok) std::filesystem::rename(tmp, path, ec);
    if (!ok || ec) {
        if (error) *error = "cannot write " + path.string() + (ec ? ": " + ec.message() : std::string());
        std::filesystem::remove(tmp, ec);
        return false;
    }
    return true;
}

// PDF takes its own path; every other format is built in memory and written with
// write_file_atomic.
bool save_document(const Document& doc, const std::filesystem::path& path, SaveFormat format, std::string* error,
                   size_t from_run) {
    std::string bytes;
    switch (format) {
        case SaveFormat::PlainText: bytes = document_text(doc, false, from_run); break;
        case SaveFormat::Textized: bytes = document_text(doc, true, from_run); break;
        case SaveFormat::RichText: bytes = document_rtf(doc, true, from_run); break;
        case SaveFormat::RichTextNoPictures: bytes = document_rtf(doc, false, from_run); break;
        case SaveFormat::Pdf: return write_document_pdf(doc, path, error, from_run);
    }
    // Clears errno so a stale value is never reported; a failure that sets none reports "write
    // failed".
    errno = 0;
    if (!write_file_atomic(path, bytes.data(), bytes.size())) {
        if (error) *error = std::string(errno ? std::strerror(errno) : "write failed");
        return false;
    }
    return true;
}

// Matches case-insensitively (".PDF" gives Pdf); 0 is no SaveFormat value, and Textized and
// RichTextNoPictures have no extension.
int format_for_extension(const std::filesystem::path& path) {
    std::string ext = path.extension().string();
    for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
    if (ext == ".txt") return int(SaveFormat::PlainText);
    if (ext == ".rtf") return int(SaveFormat::RichText);
    if (ext == ".pdf") return int(SaveFormat::Pdf);
    return 0;
}

}  // namespace lt
