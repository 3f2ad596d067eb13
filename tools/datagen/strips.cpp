// Strip images of the device screen, drawn in palette colours: flat key faces
// with a dark outline, a darker lip along the bottom edge and a soft shadow,
// one piece per key colour stacked vertically (piece C at y = C x height).
//
// Files under "SYSTEM\BITMAPS\" (8-bit PNG with the screen palette):
//   STRIPnn.png / STRIPnnW.png  strip slot nn (0..12), normal / widescreen
//   MSGFRAME.png / MSGFRAMEW.png  message-window frame, 319 x 90 / 399 x 90
//   SCROLL219.png .. SCROLL222.png  scroll-bar arrows 19 x 19: 219 down
//                                   (disabled), 220 down, 221 up (disabled), 222 up
//
// Frame pieces of a page key with rectangle (x, y, w, h) and colour C, as
// the key drawing lays them out:
//   corner (slot 6)        at (x, y), 5 x 5
//   bottom strip (7/9/10)  at (x, y + h - 4), w wide, 11 high: lip, outline, shadow
//   right strip (slot 8)   at (x + w - 1, y), h - 4 high: outline, shadow
//   outline (colour 252)   top row y from x + 5, left column x from y + 5
//   body (key colour fill) x + 1 .. x + w - 2, y + 1 .. y + h - 5
#include <QDir>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <functional>

#include "datagen.h"
#include "screen/palette.h"

namespace ltgen {

QImage palette_image(int w, int h, int fill) {
    QImage img(w, h, QImage::Format_Indexed8);
    img.setColorTable(lt::palette_color_table());
    img.fill(static_cast<uint>(fill));
    return img;
}

namespace {

constexpr int BG = lt::PAL_BACKGROUND;
constexpr int OUTLINE = lt::PAL_OUTLINE;
constexpr int SHADOW = 247;  // a step darker than the background
constexpr int PIECES = lt::KEY_COLOURS;

QColor pc(int index) { return QColor::fromRgb(lt::palette_rgb(index)); }

// The palette colour nearest to a darker shade of an index.
int darker(int index, double f) {
    const QRgb c = lt::palette_rgb(index);
    int best = lt::nearest_palette_index(int(qRed(c) * f), int(qGreen(c) * f), int(qBlue(c) * f));
    if (best == index) best = lt::nearest_palette_index(int(qRed(c) * f * f), int(qGreen(c) * f * f), int(qBlue(c) * f * f));
    return best;
}

int lip_of(int key_colour) { return darker(lt::key_fill_colour(key_colour), 0.72); }

// Draws on a 32-bit canvas with palette colours only (no antialiasing), then
// returns it as an 8-bit palette image.
QImage to_indexed(const QImage& rgb) {
    QImage out = palette_image(rgb.width(), rgb.height(), BG);
    for (int y = 0; y < rgb.height(); ++y) {
        const QRgb* s = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
        uchar* d = out.scanLine(y);
        for (int x = 0; x < rgb.width(); ++x) d[x] = static_cast<uchar>(lt::nearest_palette_index(s[x]));
    }
    return out;
}

void fill_rounded(QPainter& p, QRect r, int radius, int colour) {
    QPainterPath path;
    path.addRoundedRect(QRectF(r), radius, radius);
    p.fillPath(path, pc(colour));
}

// A raised key: shadow, outline, face in the fill colour over a darker lip
// along its bottom edge.
void draw_key(QPainter& p, QRect body, int key_colour, int radius = 4) {
    const int fill = lt::key_fill_colour(key_colour);
    fill_rounded(p, body.translated(2, 3), radius, SHADOW);
    fill_rounded(p, body, radius, OUTLINE);
    const QRect inner = body.adjusted(1, 1, -1, -1);
    fill_rounded(p, inner, radius - 1, lip_of(key_colour));
    fill_rounded(p, inner.adjusted(0, 0, 0, -3), radius - 1, fill);
}

// A link (status) face: the key with a folded top-right corner.
void draw_link_key(QPainter& p, QRect body, int key_colour) {
    draw_key(p, body, key_colour, 4);
    const int fold = 14;
    const int lip = lip_of(key_colour);
    const QPoint tr(body.right(), body.top());
    QPolygon cut;
    cut << QPoint(tr.x() - fold, tr.y()) << QPoint(tr.x() + 1, tr.y()) << QPoint(tr.x() + 1, tr.y() + fold + 1);
    p.setPen(Qt::NoPen);
    p.setBrush(pc(BG));
    p.drawPolygon(cut);
    QPolygon flap;
    flap << QPoint(tr.x() - fold, tr.y()) << QPoint(tr.x(), tr.y() + fold) << QPoint(tr.x() - fold, tr.y() + fold);
    p.setBrush(pc(lip));
    p.drawPolygon(flap);
    p.setPen(pc(OUTLINE));
    p.setBrush(Qt::NoBrush);
    p.drawLine(tr.x() - fold, tr.y(), tr.x(), tr.y() + fold);
    p.drawLine(tr.x() - fold, tr.y(), tr.x() - fold, tr.y() + fold);
    p.drawLine(tr.x() - fold, tr.y() + fold, tr.x(), tr.y() + fold);
}

// A strip image of PIECES pieces of w x h, each drawn by `draw` on a
// background-filled canvas.
QImage strip(int w, int h, int pieces, const std::function<void(QPainter&, int)>& draw) {
    QImage canvas(w, h * pieces, QImage::Format_RGB32);
    canvas.fill(pc(BG));
    QPainter p(&canvas);
    p.setRenderHint(QPainter::Antialiasing, false);
    for (int c = 0; c < pieces; ++c) {
        p.save();
        p.setClipRect(0, c * h, w, h);
        p.translate(0, c * h);
        draw(p, c);
        p.restore();
    }
    p.end();
    return to_indexed(canvas);
}

bool save(const QImage& img, const QString& home, const QString& name) {
    const QString dir = home + "/SYSTEM/BITMAPS";
    QDir().mkpath(dir);
    return img.save(dir + "/" + name, "PNG");
}

QImage corner_piece(int c) {
    QImage img(5, 5, QImage::Format_RGB32);
    const int fill = lt::key_fill_colour(c < PIECES ? c : 0);
    const char* rows[5] = {"..ooo", ".offf", "offff", "offff", "offff"};
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 5; ++x) {
            const char k = rows[y][x];
            img.setPixel(x, y, lt::palette_rgb(k == '.' ? BG : k == 'o' ? OUTLINE : fill));
        }
    return img;
}

// Bottom strip piece: rows 0-2 the key's lip, row 3 its outline, rows 4-6 the
// shadow (from x = 3), the rest background.
void bottom_piece(QPainter& p, int c, int w) {
    const int lip = lip_of(c);
    p.fillRect(QRect(1, 0, w - 1, 3), pc(lip));
    p.fillRect(QRect(0, 0, 1, 3), pc(OUTLINE));
    p.fillRect(QRect(1, 3, w - 1, 1), pc(OUTLINE));
    p.fillRect(QRect(3, 4, w - 3, 3), pc(SHADOW));
}

// Right strip piece: column 0 the key's outline, columns 1-2 the shadow
// (from y = 3), the rest background.
void right_piece(QPainter& p, int c, int h) {
    p.fillRect(QRect(0, 0, 1, h), pc(OUTLINE));
    p.fillRect(QRect(1, 3, 2, h - 3), pc(SHADOW));
}

QImage arrow(bool up, bool enabled) {
    QImage img(19, 19, QImage::Format_RGB32);
    img.fill(pc(BG));
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing, false);
    fill_rounded(p, QRect(0, 0, 19, 19), 3, OUTLINE);
    fill_rounded(p, QRect(1, 1, 17, 17), 2, enabled ? lt::PAL_WHITE : 245);
    QPolygon tri;
    if (up)
        tri << QPoint(9, 5) << QPoint(14, 11) << QPoint(4, 11);
    else
        tri << QPoint(9, 13) << QPoint(14, 7) << QPoint(4, 7);
    p.setPen(pc(enabled ? lt::PAL_BLACK : 248));
    p.setBrush(pc(enabled ? lt::PAL_BLACK : 248));
    p.drawPolygon(tri);
    p.end();
    return to_indexed(img);
}

QImage message_frame(int w, int h) {
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(pc(BG));
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing, false);
    const QRect body(0, 0, w - 3, h - 4);
    fill_rounded(p, body.translated(2, 3), 6, SHADOW);
    fill_rounded(p, body, 6, OUTLINE);
    fill_rounded(p, body.adjusted(1, 1, -1, -1), 5, 250);
    fill_rounded(p, body.adjusted(3, 3, -3, -3), 4, lt::PAL_WHITE);
    p.end();
    return to_indexed(img);
}

}  // namespace

bool make_strips(const QString& home) {
    bool ok = true;
    for (int wide = 0; wide < 2; ++wide) {
        const QString sfx = wide ? "W" : "";
        auto name = [&](int slot) { return QString("STRIP%1%2.png").arg(slot, 2, 10, QChar('0')).arg(sfx); };
        const int in = wide ? 4 : 3;      // inset of menu keys
        const int kw = wide ? 75 : 60;    // menu key width
        const int pitch = wide ? 87 : 70; // menu column pitch
        // 0 key face, 12 link-key face: a type-1 key and its shadow.
        const int fw = wide ? 99 : 79, fh = 90;
        ok &= save(strip(fw, fh, PIECES, [&](QPainter& p, int c) { draw_key(p, QRect(0, 0, fw - 4, fh - 7), c, 5); }),
                   home, name(0));
        ok &= save(strip(fw, fh, PIECES, [&](QPainter& p, int c) { draw_link_key(p, QRect(0, 0, fw - 4, fh - 7), c); }),
                   home, name(12));
        // 1 menu key, 2 menu key of its own (a ring inside), 3 wide, 4 two
        // buttons two columns apart, 5 extra wide: all 70 high, key at y 12.
        const int sw = wide ? 85 : 68;
        ok &= save(strip(sw, 70, PIECES, [&](QPainter& p, int c) { draw_key(p, QRect(in, 12, kw, 44), c); }), home,
                   name(1));
        ok &= save(strip(sw, 70, PIECES,
                         [&](QPainter& p, int c) {
                             draw_key(p, QRect(in, 12, kw, 44), c);
                             p.setPen(pc(lip_of(c)));
                             p.drawRoundedRect(QRect(in + 3, 15, kw - 7, 33), 2, 2);
                         }),
                   home, name(2));
        const int ww = wide ? 172 : 138;
        ok &= save(strip(ww, 70, PIECES, [&](QPainter& p, int c) { draw_key(p, QRect(in, 12, wide ? 163 : 130, 44), c); }),
                   home, name(3));
        const int tw = wide ? 260 : 208;
        ok &= save(strip(tw, 70, PIECES,
                         [&](QPainter& p, int c) {
                             draw_key(p, QRect(in, 12, kw, 44), c);
                             draw_key(p, QRect(in + 2 * pitch, 12, kw, 44), c);
                         }),
                   home, name(4));
        ok &= save(strip(tw, 70, PIECES, [&](QPainter& p, int c) { draw_key(p, QRect(in, 12, wide ? 250 : 200, 44), c); }),
                   home, name(5));
        // 6 corners (32 pieces).
        {
            QImage canvas(5, 5 * 32, QImage::Format_RGB32);
            QPainter p(&canvas);
            for (int c = 0; c < 32; ++c) p.drawImage(0, 5 * c, corner_piece(c));
            p.end();
            ok &= save(to_indexed(canvas), home, name(6));
        }
        // 7, 9, 10 bottom strips; 8 right strips.
        const int bw[3] = {wide ? 474 : 379, wide ? 159 : 127, wide ? 100 : 80};
        const int bslot[3] = {7, 9, 10};
        for (int i = 0; i < 3; ++i)
            ok &= save(strip(bw[i], 11, PIECES, [&](QPainter& p, int c) { bottom_piece(p, c, bw[i]); }), home,
                       name(bslot[i]));
        ok &= save(strip(8, 185, PIECES, [&](QPainter& p, int c) { right_piece(p, c, 185); }), home, name(8));
        // 11 on-screen keyboard key.
        const int kbw = wide ? 70 : 56;
        ok &= save(strip(kbw, 50, PIECES, [&](QPainter& p, int c) { draw_key(p, QRect(0, 0, kbw - 3, 46), c); }), home,
                   name(11));
        ok &= save(message_frame(wide ? 399 : 319, 90), home, wide ? "MSGFRAMEW.png" : "MSGFRAME.png");
    }
    ok &= save(arrow(false, false), home, "SCROLL219.png");
    ok &= save(arrow(false, true), home, "SCROLL220.png");
    ok &= save(arrow(true, false), home, "SCROLL221.png");
    ok &= save(arrow(true, true), home, "SCROLL222.png");
    return ok;
}

}  // namespace ltgen
