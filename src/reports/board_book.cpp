/*
 * Builds printable boards, which are key pictures at their device positions, from one page, from
 * the core key layout, from each frame of an activity, or from a whole area. It then paints them
 * one board per sheet onto a paged device and writes the result as a PDF. Each board key carries a
 * picture, a screen place, a row used for label room and, for page keys, the page its message
 * switches to. paint_board_book maps those pages to book page numbers to draw a numbered badge,
 * and write_board_book paints into a temporary file that is renamed into place only on success.
 */
#include "reports/board_book.h"

#include <QFont>
#include <QFontMetricsF>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <algorithm>
#include <map>
#include <unistd.h>

#include "core/function_ids.h"
#include "core/buffers.h"
#include "core/cp1252.h"
#include "core/device.h"
#include "core/message.h"
#include "core/texts.h"
#include "dbase/database.h"
#include "dbase/keys.h"
#include "dbase/vocab_files.h"
#include "reports/doc_writers.h"
#include "reports/tutor_build.h"
#include "reports/vocab_reports.h"
#include "screen/screen.h"
#include "vocab/activities.h"
#include "vocab/pages.h"

namespace lt {

namespace {

// Stored texts go through cp1252_to_utf8 before Qt takes them.
QString q(const std::string& cp) { return QString::fromStdString(cp1252_to_utf8(cp)); }

std::string page_name(Device& dev, int page) {
    // The header may fill the buffer without a NUL, hence the strnlen.
    char n[LABEL_BUF] = {};
    int type = 1;
    dev.pages->PageGetHeader(page, &type, n, nullptr);
    return std::string(n, strnlen(n, sizeof n));
}

// Put a face on the board at its device place.
void place(Device& dev, Board& b, KeyFace f, const BoardOptions& o, int link_page) {
    // Without colours, every face is drawn with colour 0.
    if (!o.colours) f.colour = 0;
    BoardKey k;
    // When labels go above or below, a picture key's label moves off the face into k.label;
    // text-only and iconless keys keep theirs on the face.
    if (o.labels != BoardOptions::OnKey && !f.icon.empty() && f.icon != TEXT_ICON) {
        k.label = f.label;
        f.label.clear();
    }
    k.picture = key_picture(dev, f, 1.0);
    // A face that yields no picture is left off the board.
    if (k.picture.isNull()) return;
    KeyFace at = f;
    // key_rect is asked with x and y set to -1, and only the top-left of its result is used; the
    // size comes from the picture.
    at.x = at.y = -1;
    const QRect r = key_rect(at, dev.screen->wide());
    k.place = QRect(r.topLeft(), k.picture.size());
    k.link_page = link_page;
    // Activity keys share label row 0; other rows are held to 0..4, which bounds the label room
    // added below.
    k.row = f.activity ? 0 : std::clamp(f.row, 0, 4);
    b.keys.push_back(std::move(k));
}

int link_target(Device& dev, const unsigned char* m, int n) {
    // Each element advances at least one byte, so a zero-length read cannot loop; a NUL ends the
    // message.
    for (int i = 0; i < n && m[i];) {
        const Element e = read_element(m + i, size_t(n - i));
        i += std::max(1, e.length);
        // The first set-page or temporary set-page function with a text decides the link, and
        // page_find's result is returned as it is.
        if (e.ch < 0 && e.has_text && (e.function == FN_SET_PAGE || e.function == FN_SET_PAGE_TEMPORARY)) return dev.pages->page_find(e.text);
    }
    return -1;
}

Board make_page_board(Device& dev, int page, const BoardOptions& o) {
    Board b;
    b.page = page;
    b.name = page_name(dev, page);
    b.screen = QSize(dev.screen->wide() ? 800 : 640, 480);
    int type = 1;
    char n[LABEL_BUF] = {};
    dev.pages->PageGetHeader(page, &type, n, nullptr);
    const PageLayout lay = page_layout(type);
    for (int r = 0; r < lay.rows; ++r)
        for (int c = 0; c < lay.columns; ++c) {
            // On layout type 1, columns 2 to 5 of the top row are skipped.
            if (type == 1 && r == 0 && c >= 2 && c <= 5) continue;
            // Other types take their top-row codes from PageTopRowKey; every other code is row *
            // 16 + column.
            const int code = (type != 1 && r == 0) ? Pages::PageTopRowKey(c) : r * 16 + c;
            KeyFace f;
            const bool filled = face_of_page_key(dev, page, code, f);
            // Hidden keys are dropped unless hidden_keys is set, and empty cells unless
            // empty_cells is set.
            if (dev.pages->PageKeyHidden(page, code) && !o.hidden_keys) continue;
            if (!filled && !o.empty_cells) continue;
            unsigned char* m = nullptr;
            const int len = dev.pages->PageGetKey(page, code, &m, nullptr, nullptr, nullptr, nullptr);
            const int link = len > 0 ? link_target(dev, m, len) : -1;
            // The message buffer from PageGetKey is freed once its link has been read.
            if (m) dev.buffers->buffer_free(&m);
            place(dev, b, f, o, link);
        }
    return b;
}

}  // namespace

std::vector<Board> page_board(Device& dev, const std::string& name, const BoardOptions& o, std::string* error) {
    const int page = dev.pages->page_find(name.c_str());
    // A name that is not found or that names a page below FIRST_USER_PAGE gives an empty list and
    // the not-found text.
    if (page < FIRST_USER_PAGE) {
        if (error) *error = format_text(dev.txt(_WNOTFND954), name.c_str());
        return {};
    }
    return {make_page_board(dev, page, o)};
}

std::vector<Board> core_board(Device& dev, const BoardOptions& o, std::string* error) {
    const KeyLayout& l = dev.files->keys;
    Board b;
    b.name = dev.txt(_CORICNS927);
    b.screen = QSize(dev.screen->wide() ? 800 : 640, 480);
    bool any = false;
    // At most 5 core rows are printed.
    for (int r = 0; r < std::min(l.rows(), 5); ++r)
        for (int c = 0; c < l.cols(); ++c) {
            const CKey& k = l.key(r, c);
            if (int(k.Hidden) && !o.hidden_keys) continue;
            // A key counts as used when it has an icon number other than 255, an icon name or a
            // label.
            const bool used = int(k.Icon) != 255 || k.IconName.c_str()[0] || k.Label.c_str()[0];
            if (!used && !o.empty_cells) continue;
            KeyFace f;
            if (!used) f.blank = true;
            else face_of_icon(dev, int(k.Icon), f);
            // A used key with icon 255 gets a face built from its own label, icon name and colour,
            // with the colour capped at 30.
            if (used && int(k.Icon) == 255) {
                f = KeyFace{};
                f.label = k.Label.c_str();
                f.icon = k.IconName.c_str();
                f.colour = std::min(int(k.Color), 30);
            }
            f.row = r;
            f.col = c;
            any = any || used;
            place(dev, b, f, o, -1);
        }
    // A layout with no used key gives no board, along with the no-core text naming the area
    // number.
    if (!any) {
        if (error) *error = format_text(dev.txt(_NOCORE919), int(dev.globals.Area));
        return {};
    }
    return {b};
}

std::vector<Board> activity_boards(Device& dev, const std::string& name, const BoardOptions& o, std::string* error) {
    const int act = dev.activities->activity_find(name.c_str());
    if (act < 0) {
        if (error) *error = format_text(dev.txt(_WNOTFND954), name.c_str());
        return {};
    }
    char n[LABEL_BUF] = {};
    dev.activities->activity_header(act, nullptr, nullptr, nullptr, n);
    // The frame count is held to 1..MAX_FRAMES, so a count of 0 still makes one board.
    const int frames = std::clamp(dev.activities->activity_frame_count(act), 1, MAX_FRAMES);
    std::vector<Board> out;
    for (int fr = 0; fr < frames; ++fr) {
        Board b;
        b.name = std::string(n, strnlen(n, sizeof n)) + " - " + std::to_string(fr + 1);
        // Activity boards are 110 device pixels high.
        b.screen = QSize(dev.screen->wide() ? 800 : 640, 110);
        for (int key : ACTIVITY_ROW_INDEX) {
            KeyFace f;
            const bool filled = face_of_activity_key(dev, act, fr, key, f);
            // Keys that activity_key_marked reports are treated as hidden.
            if (dev.activities->activity_key_marked(act, fr, key) && !o.hidden_keys) continue;
            if (!filled && !o.empty_cells) continue;
            place(dev, b, f, o, -1);
        }
        out.push_back(std::move(b));
    }
    return out;
}

std::vector<Board> area_book(Device& dev, const BoardOptions& o, std::string* error) {
    std::vector<Board> out;
    // Pages come first; only when PageList gives none does the book fall back to the core board
    // and every activity's frames.
    for (int p : dev.pages->PageList(false)) out.push_back(make_page_board(dev, p, o));
    if (!out.empty()) return out;
    std::string ignored;
    // Errors from the fallback builders are ignored; the no-pages text is set only if nothing at
    // all was built.
    out = core_board(dev, o, &ignored);
    for (int i = 0; i < dev.activities->activity_count(); ++i) {
        char n[LABEL_BUF] = {};
        // An activity whose header call does not return 1 is skipped.
        if (dev.activities->activity_header(dev.activities->activity_at(i), nullptr, nullptr, nullptr, n) != 1) continue;
        for (Board& b : activity_boards(dev, std::string(n, strnlen(n, sizeof n)), o, &ignored)) out.push_back(std::move(b));
    }
    if (out.empty() && error) *error = format_text(dev.txt(_NOPG922), int(dev.globals.Area));
    return out;
}

int paint_board_book(Device& dev, const std::vector<Board>& boards, QPagedPaintDevice& out, const BoardOptions& o) {
    if (boards.empty()) return 0;
    // Page numbers of the book: the badge on a key names the book page its link goes to.
    std::map<int, int> book_page;
    // emplace keeps the first board for a page, so a page printed twice links to its first
    // appearance.
    for (size_t i = 0; i < boards.size(); ++i)
        if (boards[i].page >= 0) book_page.emplace(boards[i].page, int(i) + 1);
    QPainter p;
    if (!p.begin(&out)) return 0;
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF page = p.viewport();
    QFont label_font(QStringLiteral("DejaVu Sans"));
    QFont footer_font(QStringLiteral("DejaVu Sans"));
    // No shaping keeps ligatures out, so the text reads back as typed.
    label_font.setStyleStrategy(QFont::PreferNoShaping);
    footer_font.setStyleStrategy(QFont::PreferNoShaping);
    for (size_t i = 0; i < boards.size(); ++i) {
        // A new sheet is started before every board after the first; a failed newPage stops with
        // 0.
        if (i && !out.newPage()) return 0;
        const Board& b = boards[i];
        const qreal footer_h = page.height() * 0.06;
        const qreal label_room = o.labels == BoardOptions::OnKey ? 0 : 18;  // device pixels per key row
        // The keys' extent on the device screen, label rows included.
        QRect extent;
        int rows = 1;
        for (const BoardKey& k : b.keys) {
            extent = extent.united(k.place);
            rows = std::max(rows, k.row + 1);
        }
        if (extent.isEmpty()) extent = QRect(QPoint(0, 0), b.screen);
        // Example: keys spanning 640 x 400 with 5 rows and labels beside them need 640 x (400 + 18
        // * 5) = 640 x 490 device pixels.
        const qreal ew = extent.width(), eh = extent.height() + label_room * rows;
        // Device pixels to page units: the board fills the page above the footer, centred.
        const qreal s = std::min(page.width() / ew, (page.height() - footer_h * 1.5) / eh);
        const qreal ox = (page.width() - ew * s) / 2 - extent.left() * s;
        const qreal oy = -extent.top() * s;
        // The label font grows with the scale but never goes below 8 pixels.
        label_font.setPixelSize(std::max(8, int(11 * s)));
        p.setFont(label_font);
        const QFontMetricsF fm(label_font, &out);
        for (const BoardKey& k : b.keys) {
            const int row = k.row;
            // Each row moves down by the label rooms above it; with labels above, its own room is
            // added as well, so the label sits over the key.
            const qreal shift = o.labels == BoardOptions::Above ? label_room * (row + 1) : label_room * row;
            const QRectF r(ox + k.place.left() * s, oy + (k.place.top() + shift) * s, k.place.width() * s,
                           k.place.height() * s);
            p.drawImage(r, k.picture);
            if (!k.label.empty()) {
                const QRectF lr = o.labels == BoardOptions::Above
                                      ? QRectF(r.left(), r.top() - label_room * s, r.width(), label_room * s)
                                      : QRectF(r.left(), r.bottom(), r.width(), label_room * s);
                p.setPen(Qt::black);
                // Labels are one line, cut with an ellipsis to the key's width.
                p.drawText(lr, Qt::AlignCenter | Qt::TextSingleLine,
                           fm.elidedText(q(k.label), Qt::ElideRight, lr.width()));
            }
            // Only keys whose link page is also in this book get a badge, and the badge shows that
            // board's book page number.
            auto bp = book_page.find(k.link_page);
            if (bp != book_page.end()) {
                const qreal d = 22 * s;
                const QRectF badge(r.right() - d - 4 * s, r.top() + 3 * s, d, d);
                p.setPen(QPen(Qt::white, 1.5 * s));
                p.setBrush(QColor(20, 60, 160));
                p.drawEllipse(badge);
                p.setPen(Qt::white);
                QFont bf = label_font;
                bf.setBold(true);
                p.setFont(bf);
                p.drawText(badge, Qt::AlignCenter, QString::number(bp->second));
                // The font and brush are restored so later labels are not bold and later shapes
                // are not filled.
                p.setFont(label_font);
                p.setBrush(Qt::NoBrush);
            }
        }
        footer_font.setPixelSize(std::max(10, int(footer_h * 0.35)));
        p.setFont(footer_font);
        p.setPen(Qt::black);
        // The footer strip holds the area title and board name on the left and the page count on
        // the right.
        const QRectF fr(0, page.height() - footer_h, page.width(), footer_h);
        p.drawLine(QPointF(0, fr.top()), QPointF(page.width(), fr.top()));
        p.drawText(fr, Qt::AlignLeft | Qt::AlignVCenter, q(area_title(dev) + " - " + b.name));
        p.drawText(fr, Qt::AlignRight | Qt::AlignVCenter,
                   QStringLiteral("page %1 of %2").arg(i + 1).arg(boards.size()));
    }
    // The board count is returned only if the painter closes without error.
    return p.end() ? int(boards.size()) : 0;
}

bool write_board_book(Device& dev, const std::vector<Board>& boards, const std::filesystem::path& path,
                      const BoardOptions& o, std::string* error) {
    if (boards.empty()) {
        // An error text already set by a builder is kept.
        if (error && error->empty()) *error = "nothing to print";
        return false;
    }
    // A temporary name with the process id keeps a half-written PDF away from the final path.
    const std::filesystem::path tmp = path.string() + ".tmp" + std::to_string(::getpid());
    bool ok = false;
    {
        // The writer lives in its own block, so the PDF is finished and closed before the rename.
        QPdfWriter pdf(QString::fromStdString(tmp.string()));
        pdf.setResolution(300);
        // Landscape sheets of the locale's page size with 10 mm margins, at 300 dpi.
        QPageLayout layout(locale_page_size(), QPageLayout::Landscape, QMarginsF(10, 10, 10, 10), QPageLayout::Millimeter);
        pdf.setPageLayout(layout);
        pdf.setTitle(q(area_title(dev)));
        pdf.setCreator(QStringLiteral("lumentalker"));
        ok = paint_board_book(dev, boards, pdf, o) > 0;
    }
    std::error_code ec;
    if (ok) std::filesystem::rename(tmp, path, ec);
    // Any failure removes the temporary file and reports the target path.
    if (!ok || ec) {
        if (error) *error = "cannot write " + path.string();
        std::filesystem::remove(tmp, ec);
        return false;
    }
    return true;
}

}  // namespace lt
