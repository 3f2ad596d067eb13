// The starter symbol library: renders the SVG pictograms named in the
// selection file into the standard set's two sizes (74 x 62 "ICONSM", 148 x
// 124 "ICONSML") and writes the chooser categories.
//
// A picture is stored as a run-length "TW" record in palette colours when the
// palette keeps it faithful; a picture the palette would spoil is stored as a
// PNG with transparency instead (the library reads both). In TW pictures
// index 255 is only the background: white inside a picture is stored as 245.
//
// Categories: "ICONS\CATS\Alphabet.0\" holds every icon, then one folder per
// category of the selection ("People.1" ...), each with a ".NAM" caption
// file. Icon files are empty markers "NAME.0nnn", nnn giving the order.
#include <QDir>
#include <QFile>
#include <QPainter>
#include <QSvgRenderer>
#include <QBuffer>
#include <QTextStream>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <vector>

#include "datagen.h"
#include "screen/icon_library.h"
#include "screen/palette.h"
#include "screen/tw_picture.h"

namespace ltgen {

namespace {

struct Entry {
    QString name, source, category, word;
};

bool read_selection(const QString& tsv, std::vector<Entry>& out) {
    QFile f(tsv);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text)) return false;
    QTextStream in(&f);
    in.setEncoding(QStringConverter::Utf8);
    while (!in.atEnd()) {
        const QString line = in.readLine();
        if (line.trimmed().isEmpty() || line.startsWith('#')) continue;
        const QStringList parts = line.split('\t');
        if (parts.size() < 4) {
            std::fprintf(stderr, "bad selection line: %s\n", qPrintable(line));
            return false;
        }
        out.push_back({parts[0], parts[1], parts[2], parts[3]});
    }
    return true;
}

// Renders an SVG so that its drawn content fills the box less a margin,
// centred, keeping its proportions.
QImage render_svg(QSvgRenderer& r, int w, int h, int margin) {
    const QRectF vb = r.viewBoxF();
    const int probe = 512;
    QImage big(probe, probe, QImage::Format_ARGB32_Premultiplied);
    big.fill(Qt::transparent);
    {
        QPainter p(&big);
        r.render(&p, QRectF(0, 0, probe, probe));
    }
    int x0 = probe, y0 = probe, x1 = -1, y1 = -1;
    for (int y = 0; y < probe; ++y) {
        const QRgb* s = reinterpret_cast<const QRgb*>(big.constScanLine(y));
        for (int x = 0; x < probe; ++x)
            if (qAlpha(s[x]) > 8) {
                x0 = std::min(x0, x);
                x1 = std::max(x1, x);
                y0 = std::min(y0, y);
                y1 = std::max(y1, y);
            }
    }
    QImage out(w, h, QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    if (x1 < 0) return out;
    const double bw = (x1 - x0 + 1) * vb.width() / probe, bh = (y1 - y0 + 1) * vb.height() / probe;
    const double bx = x0 * vb.width() / probe, by = y0 * vb.height() / probe;
    const double s = std::min((w - 2.0 * margin) / bw, (h - 2.0 * margin) / bh);
    const double ox = (w - bw * s) / 2 - bx * s, oy = (h - bh * s) / 2 - by * s;
    QPainter p(&out);
    p.setRenderHint(QPainter::Antialiasing);
    r.render(&p, QRectF(ox, oy, vb.width() * s, vb.height() * s));
    return out;
}

// The picture in palette colours over the background index 255, and how far
// the palette moved its colours (mean weighted distance of picture pixels).
QImage to_palette(const QImage& argb, double& mean_error) {
    QImage out = palette_image(argb.width(), argb.height(), lt::PAL_WHITE);
    double err = 0;
    long n = 0;
    for (int y = 0; y < argb.height(); ++y) {
        const QRgb* s = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
        uchar* d = out.scanLine(y);
        for (int x = 0; x < argb.width(); ++x) {
            const QRgb c = qUnpremultiply(s[x]);
            const int a = qAlpha(c);
            if (a < 128) continue;  // background
            const int r = (qRed(c) * a + 255 * (255 - a)) / 255, g = (qGreen(c) * a + 255 * (255 - a)) / 255,
                      b = (qBlue(c) * a + 255 * (255 - a)) / 255;
            int i = lt::nearest_palette_index(r, g, b);
            if (i == lt::PAL_WHITE) i = lt::PAL_UNREADABLE;  // near-white, not the background key
            d[x] = static_cast<uchar>(i);
            const QRgb pcol = lt::palette_rgb(i);
            const double dr = r - qRed(pcol), dg = g - qGreen(pcol), db = b - qBlue(pcol);
            err += std::sqrt((3 * dr * dr + 4 * dg * dg + 2 * db * db) / 9.0);
            ++n;
        }
    }
    mean_error = n ? err / n : 0;
    return out;
}

// Above this mean colour error a picture keeps its true colours as a PNG.
constexpr double kMaxPaletteError = 14.0;

struct Library {
    QByteArray image;
    std::vector<std::pair<QByteArray, QByteArray>> records;  // name, picture
};

bool write_library(const Library& lib, const QString& base) {
    std::vector<std::pair<QByteArray, QByteArray>> recs = lib.records;
    std::sort(recs.begin(), recs.end(), [](const auto& a, const auto& b) {
        return std::memcmp(a.first.constData(), b.first.constData(), std::min(a.first.size(), b.first.size()) + 1) < 0;
    });
    QByteArray tbl, twk;
    for (const auto& [name, pic] : recs) {
        QByteArray rec(lt::ICON_TBL_RECORD, '\0');
        std::memcpy(rec.data(), name.constData(), size_t(std::min<qsizetype>(name.size(), lt::ICON_NAME_FIELD - 1)));
        const uint32_t off = uint32_t(twk.size()), len = uint32_t(pic.size());
        for (int i = 0; i < 4; ++i) {
            rec[10 + i] = char((off >> (8 * i)) & 0xFF);
            rec[14 + i] = char((len >> (8 * i)) & 0xFF);
        }
        tbl.append(rec);
        twk.append(pic);
    }
    return write_bytes(base + ".tbl", tbl) && write_bytes(base + ".twk", twk);
}

const std::map<QString, QString> kCaptions = {
    {"Alphabet", "All A-Z"},
    {"Weather", "Weather & Nature"},
};

}  // namespace

bool make_symbols(const QString& tsv, const QString& svg_dir, const QString& home) {
    std::vector<Entry> entries;
    if (!read_selection(tsv, entries)) return false;
    Library small, large;
    int tw_count = 0, png_count = 0;
    std::map<QString, int> seen;
    for (const Entry& e : entries) {
        const QByteArray name = e.name.toLatin1();
        if (name.isEmpty() || name.size() > lt::ICON_NAME_MAX || seen.count(e.name)) {
            std::fprintf(stderr, "bad or repeated icon name %s\n", qPrintable(e.name));
            return false;
        }
        seen[e.name] = 1;
        QSvgRenderer r(svg_dir + "/" + e.source);
        if (!r.isValid()) {
            std::fprintf(stderr, "cannot read %s\n", qPrintable(e.source));
            return false;
        }
        for (int size = 0; size < 2; ++size) {
            const int w = size ? lt::ICON_LARGE_W : lt::ICON_SMALL_W, h = size ? lt::ICON_LARGE_H : lt::ICON_SMALL_H;
            const QImage argb = render_svg(r, w, h, size ? 4 : 2);
            double err = 0;
            const QImage pal = to_palette(argb, err);
            QByteArray pic;
            if (err <= kMaxPaletteError) {
                const std::string tw = lt::tw_encode(pal);
                pic = QByteArray(tw.data(), qsizetype(tw.size()));
                ++tw_count;
            } else {
                QBuffer buf(&pic);
                buf.open(QIODevice::WriteOnly);
                argb.convertToFormat(QImage::Format_ARGB32).save(&buf, "PNG");
                ++png_count;
            }
            (size ? large : small).records.emplace_back(name, pic);
        }
    }
    const QString icons = home + "/ICONS";
    if (!write_library(small, icons + "/ICONSM") || !write_library(large, icons + "/ICONSML")) return false;

    // Categories: Alphabet first, then in order of first appearance.
    const QString cats = icons + "/CATS";
    QDir(cats).removeRecursively();
    std::vector<QString> order = {"Alphabet"};
    std::map<QString, std::vector<QString>> members;
    for (const Entry& e : entries) {
        if (!members.count(e.category)) order.push_back(e.category);
        members[e.category].push_back(e.name);
        members["Alphabet"].push_back(e.name);
    }
    std::sort(members["Alphabet"].begin(), members["Alphabet"].end());
    for (size_t n = 0; n < order.size(); ++n) {
        const QString dir = cats + "/" + order[n] + "." + QString::number(n);
        QDir().mkpath(dir);
        const auto& list = members[order[n]];
        for (size_t i = 0; i < list.size(); ++i) {
            const bool alpha = n == 0;
            if (!write_bytes(dir + "/" + list[i] + QString(".0%1").arg(alpha ? 0 : int(i), 3, 10, QChar('0')), {}))
                return false;
        }
        auto cap = kCaptions.find(order[n]);
        const QString caption = cap != kCaptions.end() ? cap->second : order[n];
        if (!write_bytes(cats + "/" + order[n] + ".NAM", caption.toLatin1() + "\r\n")) return false;
    }
    std::printf("symbols: %zu icons, %d TW and %d PNG pictures, %zu categories\n", entries.size(), tw_count,
                png_count, order.size());
    return true;
}

}  // namespace ltgen
