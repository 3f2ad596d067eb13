// The three bitmap fonts, rasterised from DejaVu Sans Mono (fixed cells suit
// a monospaced face) without antialiasing, in the glyph order the screen
// uses: Windows-1252 codes, with the five moved glyphs (euro at 240,
// guillemets at 129 and 128, degree at 131, eth at 177) and the drawn arrow
// glyphs of the function names (0x18 up, 0x19 down, 0x8E 0x8F left,
// 0x8F 0x90 right).
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <cstdio>

#include "core/cp1252.h"
#include "datagen.h"
#include "screen/bitmap_font.h"

namespace ltgen {

namespace {

// The character drawn in glyph slot g (0: drawn by hand or left blank).
char32_t glyph_char(int g) {
    switch (g) {
        case 240: return U'\u20AC';
        case 129: return U'\u00AB';
        case 131: return U'\u00B0';
        case 128: return U'\u00BB';
        case 177: return U'\u00F0';
        default: break;
    }
    if (g < 0x20 || g == 0x7F || g == 0x81 || g == 0x8D || g == 0x8E || g == 0x8F || g == 0x90 || g == 0x9D)
        return 0;
    return lt::cp1252_to_unicode(static_cast<unsigned char>(g));
}

bool accented_capital(char32_t c) {
    return (c >= 0xC0 && c <= 0xDD && c != 0xC6 && c != 0xC7 && c != 0xD0 && c != 0xD7 && c != 0xD8) ||
           c == 0x160 || c == 0x17D || c == 0x178;
}

// In the 12-pixel cell the font's own accented capitals merge the accent into
// the letter. They are composed instead: the plain capital, one row shorter,
// under a two-row accent drawn by hand.
void compose_small_capital(QImage& cell, char32_t c, const QFont& f, int baseline) {
    const QString nfd = QString::fromUcs4(&c, 1).normalized(QString::NormalizationForm_D);
    if (nfd.size() < 2) return;
    const QChar base = nfd[0];
    const char16_t mark = nfd[1].unicode();
    const int w = cell.width(), h = cell.height();
    QImage plain(w, h, QImage::Format_RGB32);
    plain.fill(Qt::white);
    {
        QPainter p(&plain);
        p.setFont(f);
        p.setPen(Qt::black);
        p.drawText((w - QFontMetrics(f).horizontalAdvance(base)) / 2, baseline, QString(base));
    }
    auto ink = [&](int x, int y) { return qGray(plain.pixel(x, y)) < 128; };
    int top = h, left = w, right = -1;
    for (int y = 0; y < baseline; ++y)
        for (int x = 0; x < w; ++x)
            if (ink(x, y)) {
                top = std::min(top, y);
                left = std::min(left, x);
                right = std::max(right, x);
            }
    if (right < 0) return;
    // Rows of the new letter: from row 3 to the baseline, dropping rows of
    // the plain letter evenly when it is taller than that.
    cell.fill(Qt::white);
    const int new_top = std::max(top, 3);
    const int old_rows = baseline - top, new_rows = baseline - new_top;
    for (int r = 0; r < new_rows; ++r) {
        const int src = top + (new_rows > 1 ? r * (old_rows - 1) / (new_rows - 1) : 0);
        for (int x = 0; x < w; ++x)
            if (ink(x, src)) cell.setPixel(x, new_top + r, qRgb(0, 0, 0));
    }
    // Descender rows (the cedilla of other letters is not composed here).
    for (int y = baseline; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (ink(x, y)) cell.setPixel(x, y, qRgb(0, 0, 0));
    const int cx = (left + right) / 2;
    auto dot = [&](int x, int y) {
        if (x >= 0 && x < w) cell.setPixel(x, y, qRgb(0, 0, 0));
    };
    switch (mark) {
        case 0x0300: dot(cx - 1, 0); dot(cx, 1); break;                  // grave
        case 0x0301: dot(cx + 1, 0); dot(cx, 1); break;                  // acute
        case 0x0302: dot(cx, 0); dot(cx - 1, 1); dot(cx + 1, 1); break;  // circumflex
        case 0x030C: dot(cx - 1, 0); dot(cx + 1, 0); dot(cx, 1); break;  // caron
        case 0x0303: dot(cx - 2, 1); dot(cx - 1, 0); dot(cx, 1); dot(cx + 1, 0); break;  // tilde
        case 0x0308: dot(cx - 1, 1); dot(cx + 1, 1); break;              // diaeresis
        case 0x030A: dot(cx, 0); dot(cx - 1, 1); dot(cx + 1, 1); dot(cx, 2); break;  // ring
        default: break;
    }
}

// Arrow pieces drawn by hand, in cell coordinates.
void draw_arrow_glyph(QPainter& p, int g, int w, int h, double mid_y) {
    const double t = std::max(2.0, std::round(h / 7.0));  // shaft thickness
    const double head = std::max(3.0, std::round(w * 0.45));
    const double margin = std::max(1.0, std::round(w / 8.0));
    QPainterPath path;
    if (g == 0x18 || g == 0x19) {
        const double cx = w / 2.0;
        const double top = std::round(h * 0.12), bottom = std::round(h * 0.82);
        const double hw = w / 2.0 - margin;       // half width of the head
        const double hh = std::min(hw * 1.1, (bottom - top) / 2);
        if (g == 0x18) {
            path.moveTo(cx, top);
            path.lineTo(cx + hw, top + hh);
            path.lineTo(cx + t / 2, top + hh);
            path.lineTo(cx + t / 2, bottom);
            path.lineTo(cx - t / 2, bottom);
            path.lineTo(cx - t / 2, top + hh);
            path.lineTo(cx - hw, top + hh);
        } else {
            path.moveTo(cx, bottom);
            path.lineTo(cx + hw, bottom - hh);
            path.lineTo(cx + t / 2, bottom - hh);
            path.lineTo(cx + t / 2, top);
            path.lineTo(cx - t / 2, top);
            path.lineTo(cx - t / 2, bottom - hh);
            path.lineTo(cx - hw, bottom - hh);
        }
        path.closeSubpath();
    } else {
        const double hh = std::min(h * 0.3, head);  // half height of the head
        const double y0 = mid_y - t / 2, y1 = mid_y + t / 2;
        if (g == 0x8F) {
            path.addRect(QRectF(0, y0, w, t));
        } else if (g == 0x8E) {  // left head, shaft running out of the right edge
            path.moveTo(margin, mid_y);
            path.lineTo(margin + head, mid_y - hh);
            path.lineTo(margin + head, y0);
            path.lineTo(w, y0);
            path.lineTo(w, y1);
            path.lineTo(margin + head, y1);
            path.lineTo(margin + head, mid_y + hh);
            path.closeSubpath();
        } else {  // 0x90: shaft from the left edge, right head
            path.moveTo(w - margin, mid_y);
            path.lineTo(w - margin - head, mid_y - hh);
            path.lineTo(w - margin - head, y0);
            path.lineTo(0, y0);
            path.lineTo(0, y1);
            path.lineTo(w - margin - head, y1);
            path.lineTo(w - margin - head, mid_y + hh);
            path.closeSubpath();
        }
    }
    p.fillPath(path, Qt::black);
}

QByteArray rasterise(int font_index) {
    const lt::BitmapFontShape& s = lt::bitmap_font_shape(font_index);
    QFont f(QStringLiteral("DejaVu Sans Mono"));
    f.setStyleStrategy(QFont::NoAntialias);
    f.setHintingPreference(QFont::PreferFullHinting);
    if (font_index > 0) f.setWeight(QFont::Bold);
    // The largest pixel size whose ascent + descent fits the cell height and
    // whose advance fits the cell width.
    int px = s.cell_h;
    for (; px > 4; --px) {
        f.setPixelSize(px);
        QFontMetrics fm(f);
        if (fm.ascent() + fm.descent() <= s.cell_h && fm.horizontalAdvance(QLatin1Char('M')) <= s.cell_w) break;
    }
    f.setPixelSize(px);
    QFontMetrics fm(f);
    const int baseline = fm.ascent() + (s.cell_h - fm.ascent() - fm.descent()) / 2;
    const double mid_y = baseline - fm.xHeight() / 2.0 - 0.5;

    QByteArray out;
    out.append('T');
    out.append('R');
    out.append(static_cast<char>(s.cell_w));
    out.append(static_cast<char>(s.cell_h));
    for (int g = 0; g < lt::BITMAP_FONT_GLYPHS; ++g) {
        QImage cell(s.cell_w, s.cell_h, QImage::Format_RGB32);
        cell.fill(Qt::white);
        {
            QPainter p(&cell);
            p.setRenderHint(QPainter::Antialiasing, false);
            p.setRenderHint(QPainter::TextAntialiasing, false);
            if (g == 0x18 || g == 0x19 || g == 0x8E || g == 0x8F || g == 0x90) {
                draw_arrow_glyph(p, g, s.cell_w, s.cell_h, mid_y);
            } else if (char32_t c = glyph_char(g)) {
                const QString str = QString::fromUcs4(&c, 1);
                const int adv = fm.horizontalAdvance(str);
                p.setFont(f);
                p.setPen(Qt::black);
                p.drawText((s.cell_w - adv) / 2, baseline, str);
            }
        }
        if (font_index == lt::BITMAP_FONT_SMALL) {
            const char32_t c = glyph_char(g);
            if (accented_capital(c)) compose_small_capital(cell, c, f, baseline);
        }
        for (int y = 0; y < s.cell_h; ++y) {
            const QRgb* line = reinterpret_cast<const QRgb*>(cell.constScanLine(y));
            for (int b = 0; b < s.row_bytes; ++b) {
                unsigned char byte = 0;
                for (int bit = 0; bit < 8; ++bit) {
                    const int x = b * 8 + bit;
                    if (x < s.cell_w && qGray(line[x]) < 128) byte |= static_cast<unsigned char>(0x80 >> bit);
                }
                out.append(static_cast<char>(byte));
            }
        }
    }
    return out;
}

}  // namespace

bool write_bytes(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path + ".tmp");
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size()) return false;
    f.close();
    QFile::remove(path);
    return QFile::rename(path + ".tmp", path);
}

QImage palette_image(int w, int h, int fill);

bool make_fonts(const QString& home) {
    for (int i = 0; i < lt::BITMAP_FONTS; ++i) {
        const lt::BitmapFontShape& s = lt::bitmap_font_shape(i);
        QByteArray bytes = rasterise(i);
        if (static_cast<size_t>(bytes.size()) != s.file_bytes()) return false;
        QString rel = QString::fromLatin1(s.file).replace('\\', '/');
        if (!write_bytes(home + "/" + rel, bytes)) return false;
    }
    return true;
}

}  // namespace ltgen
