// The busy indicator's frames "SYSTEM\PROGIND\<n>.TWK" from data/progind/progind.txt:
// a ring of dots whose leading dot goes round once over the frames, the dots
// behind it fading, and a bar that fills across the frame meanwhile.
#include <QColor>
#include <QFile>
#include <QPainter>
#include <QTextStream>

#include <cmath>
#include <cstdio>

#include "datagen.h"
#include "screen/palette.h"
#include "screen/tw_picture.h"

namespace ltgen {

namespace {

struct Description {
    // These values are used where the description leaves a setting out; later lines override
    // earlier ones.
    int width = 200, height = 56, frames = 12, dots = 12, radius = 4, colour = 29, background = lt::PAL_BACKGROUND;
};

// Each line is a keyword followed by whole numbers. An unknown keyword, a wrong word count or a
// non-number stops the read with the file and line number; ranges are checked only after the last
// line.
bool read_description(const QString& path, Description& d) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text)) {
        std::fprintf(stderr, "progind: cannot read %s\n", qPrintable(path));
        return false;
    }
    QTextStream in(&f);
    int line_no = 0;
    while (!in.atEnd()) {
        const QString line = in.readLine().trimmed();
        ++line_no;
        if (line.isEmpty() || line.startsWith('#')) continue;
        const QStringList w = line.split(' ', Qt::SkipEmptyParts);
        bool ok1 = true, ok2 = true;
        if (w[0] == "size" && w.size() == 3) {
            d.width = w[1].toInt(&ok1);
            d.height = w[2].toInt(&ok2);
        } else if (w[0] == "frames" && w.size() == 2) {
            d.frames = w[1].toInt(&ok1);
        } else if (w[0] == "dots" && w.size() == 3) {
            d.dots = w[1].toInt(&ok1);
            d.radius = w[2].toInt(&ok2);
        } else if (w[0] == "colour" && w.size() == 2) {
            d.colour = w[1].toInt(&ok1);
        } else if (w[0] == "background" && w.size() == 2) {
            d.background = w[1].toInt(&ok1);
        } else {
            ok1 = false;
        }
        if (!ok1 || !ok2) {
            std::fprintf(stderr, "%s:%d: cannot understand \"%s\"\n", qPrintable(path), line_no, qPrintable(line));
            return false;
        }
    }
    // Requiring at least 2 dots keeps the fade's divisor nonzero, and colours stop at 254 because
    // 255 is the pictures' transparency key.
    if (d.width < 8 || d.width > 230 || d.height < 8 || d.height > 75 || d.frames < 1 || d.frames > 1000 ||
        d.dots < 2 || d.radius < 1 || d.colour < 0 || d.colour > 254 || d.background < 0 || d.background > 254) {
        std::fprintf(stderr, "%s: a value is out of range (at most 230 x 75, 1 to 1000 frames)\n", qPrintable(path));
        return false;
    }
    return true;
}

// Does a straight RGB blend of two palette entries: f = 0 gives a, f = 1 gives b.
QColor mix(int a, int b, double f) {
    const QRgb ca = lt::palette_rgb(a), cb = lt::palette_rgb(b);
    return QColor(int(qRed(ca) * (1 - f) + qRed(cb) * f), int(qGreen(ca) * (1 - f) + qGreen(cb) * f),
                  int(qBlue(ca) * (1 - f) + qBlue(cb) * f));
}

QImage frame(const Description& d, int n) {
    QImage rgb(d.width, d.height, QImage::Format_RGB32);
    rgb.fill(lt::palette_rgb(d.background));
    {
        QPainter p(&rgb);
        p.setPen(QColor::fromRgb(lt::palette_rgb(lt::PAL_OUTLINE)));
        p.drawRect(0, 0, d.width - 1, d.height - 1);
        p.setPen(Qt::NoPen);
        // The ring sits in the square at the frame's left, inset by the dot radius and 4 pixels: a
        // 56-pixel height with radius 4 gives a ring radius of 20.
        const double cx = d.height / 2.0, cy = d.height / 2.0, ring = d.height / 2.0 - d.radius - 4;
        // The leading dot's index rounds down: 12 frames with 12 dots move it one dot per frame,
        // and 24 frames move it one dot every two.
        const int lead = n * d.dots / d.frames;
        for (int i = 0; i < d.dots; ++i) {
            const int behind = (lead - i + d.dots) % d.dots;
            // Dots fade with their distance behind the lead, scaled by 1.4 and capped at 1. With
            // 12 dots, the dot 5 behind is about 64 % background, and those 8 or more behind have
            // vanished.
            const double fade = std::min(1.0, behind / double(d.dots - 1) * 1.4);
            p.setBrush(mix(d.colour, d.background, fade));
            // Dot 0 is at the top, and because y grows downward the dots run clockwise.
            const double a = 2 * M_PI * i / d.dots - M_PI / 2;
            p.drawEllipse(QPointF(cx + ring * std::cos(a), cy + ring * std::sin(a)), d.radius, d.radius);
        }
        // The bar: a trough and the part filled so far.
        const int x0 = d.height + 4, x1 = d.width - 8, h = std::max(6, d.height / 5), y = (d.height - h) / 2;
        p.setBrush(QColor::fromRgb(lt::palette_rgb(lt::PAL_OUTLINE)));
        p.drawRect(x0, y, x1 - x0, h);
        p.setBrush(QColor::fromRgb(lt::palette_rgb(d.colour)));
        // The fill uses n + 1 so that the last frame is full: the first of 12 frames fills 130 * 1
        // / 12 = 10 pixels.
        p.drawRect(x0 + 1, y + 1, (x1 - x0 - 2) * (n + 1) / d.frames, h - 2);
    }
    QImage out = palette_image(d.width, d.height, d.background);
    for (int y = 0; y < d.height; ++y) {
        const QRgb* s = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
        uchar* o = out.scanLine(y);
        for (int x = 0; x < d.width; ++x) {
            int v = lt::nearest_palette_index(s[x]);
            if (v == lt::PAL_WHITE) v = lt::PAL_BACKGROUND;  // 255 is the pictures' transparency key
            o[x] = uchar(v);
        }
    }
    return out;
}

}  // namespace

bool make_progind(const QString& description, const QString& home) {
    Description d;
    if (!read_description(description, d)) return false;
    // Frames are written from 0.TWK upward; the first failed write stops the run, leaving the
    // frames before it in place.
    for (int n = 0; n < d.frames; ++n) {
        const std::string tw = lt::tw_encode(frame(d, n));
        if (!write_bytes(home + "/SYSTEM/PROGIND/" + QString::number(n) + ".TWK", QByteArray(tw.data(), qsizetype(tw.size()))))
            return false;
    }
    return true;
}

}  // namespace ltgen
