// Review pictures of the generated data: icon contact sheets, the bitmap
// fonts' glyph tables, and a mock key screen built from the strip pieces.
#include <QFile>
#include <QPainter>
#include <QTextStream>

#include <string>

#include "datagen.h"
#include "screen/bitmap_font.h"
#include "screen/icon_library.h"
#include "screen/palette.h"

namespace ltgen {

namespace {

// Returns the whole file, or an empty array when the file cannot be opened, so a missing library
// or font reaches the lookup or load below as zero bytes.
QByteArray slurp(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A library picture as a 32-bit image, index 255 transparent.
QImage library_picture(const QByteArray& tbl, const QByteArray& twk, const QString& name) {
    auto rec = lt::tbl_find(reinterpret_cast<const uint8_t*>(tbl.constData()), size_t(tbl.size()),
                            name.toLatin1().toStdString());
    // The sum is taken in 64 bits so that a large offset plus length cannot wrap past the check
    // that the record lies inside the picture data.
    if (!rec || uint64_t(rec->offset) + rec->length > uint64_t(twk.size())) return {};
    std::string bytes(twk.constData() + rec->offset, rec->length);
    QImage pic;
    if (!lt::decode_icon_picture(bytes, pic)) return {};
    // Only indexed pictures get the transparent key: index PAL_WHITE in their colour table becomes
    // fully transparent, so the card colour behind shows through.
    if (pic.format() == QImage::Format_Indexed8) {
        QList<QRgb> t = pic.colorTable();
        t[lt::PAL_WHITE] = qRgba(0, 0, 0, 0);
        pic.setColorTable(t);
    }
    return pic.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

// Gives icon names in file order, each the first tab-separated field of a line, skipping empty and
// # lines; an unreadable file gives an empty list.
QStringList selection_names(const QString& tsv) {
    QStringList names;
    QFile f(tsv);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text)) return names;
    QTextStream in(&f);
    while (!in.atEnd()) {
        const QString line = in.readLine();
        if (line.isEmpty() || line.startsWith('#')) continue;
        names << line.section('\t', 0, 0);
    }
    return names;
}

QImage strip_image(const QString& home, int slot) {
    // The slot is zero-padded to two digits, so slot 6 reads STRIP06.png.
    return QImage(home + QString("/SYSTEM/BITMAPS/STRIP%1.png").arg(slot, 2, 10, QChar('0')));
}

}  // namespace

bool preview_icons(const QString& home, const QString& tsv, const QString& png, int first, int count, bool large) {
    const QString base = home + (large ? "/ICONS/ICONSML" : "/ICONS/ICONSM");
    const QByteArray tbl = slurp(base + ".tbl"), twk = slurp(base + ".twk");
    // mid clips to the list, so a range past its end gives fewer names or none.
    const QStringList names = selection_names(tsv).mid(first, count);
    const int iw = large ? 148 : 74, ih = large ? 124 : 62;
    // Each cell adds an 8-pixel border and a 22-pixel label band: small icons make 82 x 84 cells,
    // ten to a row, so 23 names take three rows.
    const int cw = iw + 8, ch = ih + 22, cols = large ? 6 : 10;
    const int rows = (int(names.size()) + cols - 1) / cols;
    QImage sheet(cols * cw, rows * ch, QImage::Format_RGB32);
    sheet.fill(lt::palette_rgb(lt::PAL_BACKGROUND));
    QPainter p(&sheet);
    QFont f("DejaVu Sans");
    f.setPixelSize(11);
    p.setFont(f);
    // The card colours cycle through these six key fill colours by position.
    const int fills[] = {0, 4, 7, 3, 1, 2};
    for (int i = 0; i < names.size(); ++i) {
        const int x = (i % cols) * cw, y = (i / cols) * ch;
        p.fillRect(x + 2, y + 2, cw - 4, ch - 4, QColor::fromRgb(lt::palette_rgb(lt::key_fill_colour(fills[i % 6]))));
        const QImage pic = library_picture(tbl, twk, names[i]);
        // An icon missing from the library leaves its card empty but still labelled.
        if (!pic.isNull()) p.drawImage(x + 4, y + 4, pic);
        p.drawText(QRect(x, y + ih + 4, cw, 16), Qt::AlignCenter, names[i]);
    }
    p.end();
    return sheet.save(png);
}

bool preview_fonts(const QString& home, const QString& png) {
    // Every font must load before anything is drawn; a single failure returns false without
    // writing a picture.
    lt::BitmapFont fonts[lt::BITMAP_FONTS];
    for (int i = 0; i < lt::BITMAP_FONTS; ++i) {
        const QByteArray b = slurp(home + "/" + QString(lt::bitmap_font_shape(i).file).replace('\\', '/'));
        if (!fonts[i].load(i, b.constData(), size_t(b.size()))) return false;
    }
    QImage img = palette_image(1100, 2200, lt::PAL_WHITE);
    int y = 4;
    for (int i = 0; i < lt::BITMAP_FONTS; ++i) {
        const auto& s = lt::bitmap_font_shape(i);
        for (int row = 0; row < 16; ++row) {
            std::string line;
            for (int c = 0; c < 16; ++c) line.push_back(char(row * 16 + c));
            // Draw glyph by glyph by their slot, bypassing the byte mapping.
            for (int c = 0; c < 16; ++c) {
                const int g = row * 16 + c;
                for (int gy = 0; gy < s.cell_h; ++gy)
                    for (int gx = 0; gx < s.cell_w; ++gx)
                        img.setPixel(4 + c * (s.cell_w + 4) + gx, y + gy,
                                     fonts[i].pixel(g, gx, gy) ? lt::PAL_BLACK : (((row + c) & 1) ? 246 : 245));
            }
            y += s.cell_h + 2;
        }
        y += 6;
        // Unlike the table, this line goes through draw and its byte mapping. It uses Windows-1252
        // codes for the guillemets, degree, euro, eth and accented letters, and the arrow codes.
        const std::string sample = "\xABHola\xBB 20\xB0 \x80 5 \xF0 \x18\x19 \x8E\x8F \x8F\x90 \xC9t\xE9 \xF1";
        fonts[i].draw(img, 4, y, lt::PAL_BLACK, 78, sample);
        y += s.cell_h + 10;
    }
    // The small font again, four times as large, beside the whole table.
    const int small_h = 16 * 14 + 6 + 22;
    img.copy(0, 0, 16 * 12 + 8, small_h).scaled((16 * 12 + 8) * 4, small_h * 4).save(QString(png).replace(".png", "-small.png"));
    return img.copy(0, 0, 1100, y).save(png);
}

bool preview_keys(const QString& home, const QString& png) {
    QImage screen = palette_image(640, 480, lt::PAL_BACKGROUND);
    QImage frame(home + "/SYSTEM/BITMAPS/MSGFRAME.png");
    QImage corner = strip_image(home, 6), bottom = strip_image(home, 10), right = strip_image(home, 8);
    QImage face = strip_image(home, 0), link = strip_image(home, 12), menu = strip_image(home, 4);
    const QByteArray tbl = slurp(home + "/ICONS/ICONSM.tbl"), twk = slurp(home + "/ICONS/ICONSM.twk");
    const char* names[] = {"ME", "WANT", "EAT", "DRINK", "HAPPY", "SAD", "GO", "STOP", "APPLE", "BANANA", "PIZZA",
                           "MILK", "DOG", "CAT", "BALL", "HOME", "WHAT", "WHERE", "BIG", "LITTLE", "RED", "BLUE",
                           "YES", "NO", "PLAY", "HELP", "MORE", "FINISH", "SCHOOL", "PARK", "THREE", "HELLO"};
    // QPainter cannot paint on the 8-bit palette image, so the mock screen is drawn on an RGB
    // copy.
    QImage rgb = screen.convertToFormat(QImage::Format_RGB32);
    QPainter p(&rgb);
    p.drawImage(161, 4, frame);
    QFont f("DejaVu Sans");
    f.setPixelSize(11);
    f.setBold(true);
    p.setFont(f);
    auto piece = [&](const QImage& s, int x, int y, int w, int h, int sy) { p.drawImage(x, y, s, 0, sy, w, h); };
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 8; ++c) {
            // The twelve key colours run diagonally: r = 1, c = 2 gives key 10 with colour 5.
            const int k = r * 8 + c, colour = (r * 3 + c) % 12;
            const int x = 1 + c * 80, y = 100 + r * 95, w = 75, h = 83;
            if (k == 7) {  // a whole face, as the status key uses
                piece(link, x, y, 79, 90, colour * 90);
            } else if (k == 15) {
                piece(face, x, y, 79, 90, colour * 90);
            } else {
                // Each strip stacks one band per colour, so the row offset is colour times the
                // band height: colour 5 takes corner rows from 25, bottom rows from 55 and
                // right-edge rows from 925.
                piece(corner, x, y, 5, 5, colour * 5);
                piece(bottom, x, y + h - 4, w, 11, colour * 11);
                piece(right, x + w - 1, y, 8, h - 4, colour * 185);
                const QColor outline = QColor::fromRgb(lt::palette_rgb(lt::PAL_OUTLINE));
                // The outline and fill start 5 pixels in from the top-left, leaving that square to
                // the corner piece, and the body stops at y + h - 4, where the bottom piece
                // begins.
                p.fillRect(x + 5, y, w - 6, 1, outline);
                p.fillRect(x, y + 5, 1, h - 9, outline);
                const QColor fill = QColor::fromRgb(lt::palette_rgb(lt::key_fill_colour(colour)));
                p.fillRect(x + 5, y + 1, w - 6, 4, fill);
                p.fillRect(x + 1, y + 5, w - 2, h - 9, fill);
            }
            const QImage pic = library_picture(tbl, twk, names[k]);
            if (!pic.isNull()) p.drawImage(x, y + 2, pic);
            p.setPen(QColor::fromRgb(lt::palette_rgb(lt::PAL_BLACK)));
            p.drawText(QRect(x, y + 63, w, 14), Qt::AlignCenter, names[k]);
        }
    p.end();
    // The 220 extra columns on the right hold samples of the menu, other strips and the four
    // scroll arrows.
    QImage sheet(640 + 220, 480, QImage::Format_RGB32);
    sheet.fill(lt::palette_rgb(lt::PAL_BACKGROUND));
    QPainter q(&sheet);
    q.drawImage(0, 0, rgb);
    q.drawImage(645, 10, menu, 0, 0, 208, 70);
    q.drawImage(645, 90, strip_image(home, 1), 0, 4 * 70, 68, 70);
    q.drawImage(720, 90, strip_image(home, 2), 0, 5 * 70, 68, 70);
    q.drawImage(645, 170, strip_image(home, 3), 0, 6 * 70, 138, 70);
    q.drawImage(645, 250, strip_image(home, 11), 0, 0, 56, 50);
    q.drawImage(710, 250, strip_image(home, 11), 0, 50 * 3, 56, 50);
    for (int i = 0; i < 4; ++i) q.drawImage(645 + i * 24, 320, QImage(home + QString("/SYSTEM/BITMAPS/SCROLL%1.png").arg(219 + i)));
    q.end();
    return sheet.save(png);
}

}  // namespace ltgen
