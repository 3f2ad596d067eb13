/*
 * Shows device documents in a QTextEdit laid over the device screen and turns edited text back
 * into a Document for saving. A report has a head and a body; body_start_ marks where the body
 * begins, and saving and Write with Icons look only past it. In Write with Icons, a word-ending
 * key records a WwiPending and posts a PC key. The device loop takes it with take_pending and
 * replies through answer, while keys pressed during the wait are held and replayed. A double-click
 * on a Core Key Assignments picture stores its index for take_picture.
 */
#include "host/report_view.h"

#include <QFileDialog>
#include <QFileInfo>
#include <cerrno>
#include <cstdio>
#include <QInputDialog>
#include <QKeyEvent>
#include <QTextBlock>
#include <QTextDocumentFragment>
#include <QTextImageFormat>
#include <QUrl>

#include "core/command_ids.h"
#include "core/cp1252.h"
#include "core/device.h"
#include "core/keys.h"
#include "core/texts.h"
#include "host/main_window.h"
#include "host/pc_tools.h"
#include "host/preferences.h"
#include "host/qt_host.h"
#include "host/report_dialogs.h"
#include "host/view_find.h"
#include "reports/doc_writers.h"
#include "reports/write_icons.h"

namespace lt {

namespace {

constexpr int CMD_WWI = cmd::WRITE_WITH_ICONS;
// Conversions between the device's Windows-1252 and Qt strings, in both directions.
QString qs(const std::string& cp) { return QString::fromStdString(cp1252_to_utf8(cp)); }
std::string cp(const QString& s) { return utf8_to_cp1252(s.toStdString()); }
// The device text's line ends as the view's paragraph breaks.
QString view_text(const std::string& t) {
    // "a\r\nb\rc" becomes "a\nb\nc". CRLF is replaced first, so it yields one break, not two.
    QString s = qs(t);
    s.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    s.replace(u'\r', u'\n');
    return s;
}

}  // namespace

ReportView::ReportView(QtHost& host, QWidget* parent) : QTextEdit(parent), host_(host) {
    setAcceptRichText(false);
    setFrameStyle(QFrame::NoFrame);
    setViewportMargins(5, 0, 5, 0);
    // The margins beside the viewport are the widget's own: paint them, or the
    // device screen underneath shows through.
    setAutoFillBackground(true);
    // The instructions' "*" and tab read as a bullet and its text.
    setTabStopDistance(28);
    // Hidden until show_report fills it.
    hide();
}

void ReportView::insert_document(const Document& doc, QTextCursor& c, bool numbered) {
    for (const DocRun& r : doc.runs) {
        if (r.picture < 0) {
            c.insertText(view_text(r.text));
            continue;
        }
        const DocPicture& p = doc.pictures[size_t(r.picture)];
        // Each picture gets its own resource name, numbered from picture_count_, which show_report
        // resets along with the document.
        const QString name = QStringLiteral("key:%1").arg(picture_count_++);
        document()->addResource(QTextDocument::ImageResource, QUrl(name), p.image);
        QTextImageFormat f;
        f.setName(name);
        f.setWidth(p.image.width());
        f.setHeight(p.image.height());
        // The tooltip is the detail, or the alt text when there is no detail.
        f.setToolTip(view_text(p.detail.empty() ? p.alt : p.detail));
        // UserProperty keeps the alt text for to_document. UserProperty+1 keeps the picture's
        // index in the document when numbered, else -1; picture_at returns it.
        f.setProperty(QTextFormat::UserProperty, qs(p.alt));
        f.setProperty(QTextFormat::UserProperty + 1, numbered ? r.picture : -1);
        c.insertImage(f);
    }
}

bool ReportView::show_report(const Document& doc, int command) {
    Device* dev = host_.device();
    if (!dev) return false;
    // Replacing an edited report first asks whether to save it. Cancel, or Yes followed by a
    // failed save, keeps the previous report and returns false.
    if (command_ && edited() && !shown_.empty()) {
        const MsgResult a = host_.message_box(dev->txt(_VDTITLE979), dev->txt(_VDCHGQ916), MsgButtons::YesNoCancel);
        if (a == MsgResult::Cancel) return false;  // the previous report stays
        if (a == MsgResult::Yes && !save(false)) return false;
    }
    // All Write with Icons state belongs to the previous report and is dropped.
    shown_ = doc;
    command_ = command;
    pending_.reset();
    waiting_ = false;
    held_keys_.clear();
    forced_start_ = forced_end_ = -1;
    clear();
    document()->clear();
    picture_count_ = 0;
    setReadOnly(false);
    // Write with Icons is always editable, even for a read-only document.
    const bool read_only = doc.read_only && command != CMD_WWI;
    // Read-only reports are grey and unwrapped; editable ones are white and wrap at the widget
    // width.
    setLineWrapMode(read_only ? QTextEdit::NoWrap : QTextEdit::WidgetWidth);
    QPalette pal = palette();
    pal.setColor(QPalette::Base, read_only ? QColor(224, 224, 224) : Qt::white);
    pal.setColor(QPalette::Text, Qt::black);
    setPalette(pal);
    QTextCursor c(document());
    Document head = doc;
    // Runs before body_start form the head and the rest the body. A body_start beyond the runs
    // makes everything head.
    head.runs.resize(std::min(doc.body_start, doc.runs.size()));
    Document body = doc;
    body.runs.erase(body.runs.begin(), body.runs.begin() + std::ptrdiff_t(std::min(doc.body_start, doc.runs.size())));
    insert_document(head, c, true);
    // The editor position where the body starts; text before it is left out of saving and word
    // handling.
    body_start_ = c.position();
    insert_document(body, c, true);
    // Write with Icons starts at the end, so writing continues from there; other reports start at
    // the top.
    if (command == CMD_WWI) {
        moveCursor(QTextCursor::End);
    } else {
        moveCursor(QTextCursor::Start);
    }
    setReadOnly(read_only);
    // Filling the editor does not count as an edit.
    document()->setModified(false);
    // The view covers the whole client area.
    setGeometry(parentWidget()->rect());
    show();
    setFocus();
    return true;
}

// Rebuilds a Document from the body only; picture indices are not carried back.
Document ReportView::to_document() const {
    Document out;
    out.title = shown_.title;
    out.read_only = shown_.read_only;
    for (QTextBlock b = document()->begin(); b.isValid(); b = b.next()) {
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            const QTextFragment f = it.fragment();
            // Fragments ending at or before body_start_ belong to the head; one that straddles it
            // is cut at body_start_.
            if (!f.isValid() || f.position() + f.length() <= body_start_) continue;
            QString text = f.text();
            if (f.position() < body_start_) text = text.mid(body_start_ - f.position());
            if (f.charFormat().isImageFormat()) {
                const QTextImageFormat img = f.charFormat().toImageFormat();
                const QVariant v = document()->resource(QTextDocument::ImageResource, QUrl(img.name()));
                // Equal neighbouring images can share a fragment, with one replacement character
                // each. One picture is added per character, from the stored resource and the alt
                // text.
                for (qsizetype i = 0; i < text.size(); ++i)
                    out.picture(v.value<QImage>(), cp(img.property(QTextFormat::UserProperty).toString()));
                continue;
            }
            // Stray replacement characters in text fragments are dropped.
            text.replace(QChar::ObjectReplacementCharacter, QString());
            out.text(cp(text));
        }
        // A break between blocks is kept only when the next block starts inside the body.
        if (b.next().isValid() && b.next().position() > body_start_) out.text("\n");
    }
    return out;
}

bool ReportView::save_as(const std::string& path, int filter, std::string* error) {
    // Only filters 1 to 5 map to a SaveFormat.
    if (filter < 1 || filter > 5) return false;
    if (!save_document(to_document(), path, SaveFormat(filter), error)) return false;
    document()->setModified(false);
    return true;
}

bool ReportView::save(bool open_after) {
    Device* dev = host_.device();
    if (!dev) return false;
    const QStringList filters = {
        qs(std::string(dev->txt(_TXTFILES750)) + " (*.TXT)"), qs(std::string(dev->txt(_RTFFILE872)) + "(*.RTF)"),
        qs(std::string(dev->txt(_RTFNOOB873)) + "(*.RTF)"), qs(std::string(dev->txt(_TEXTIZ874)) + " (*.TXT)"),
        QStringLiteral("PDF (*.pdf)")};
    // The second filter, RTF, is preselected.
    QString selected = filters[1];
    const QString dir = qs(host_.tools().prefs().mydocs_get());
    QString path = QFileDialog::getSaveFileName(this, qs(dev->txt(_SAVESEL876)), dir, filters.join(";;"), &selected);
    if (path.isEmpty()) return false;
    // The filter number is the chosen filter's index plus one, matching save_as. Choosing "PDF
    // (*.pdf)" at index 4 gives 5, and with it the extension ".pdf".
    const int filter = int(filters.indexOf(selected)) + 1;
    const char* ext = filter == 5 ? ".pdf" : (filter == 2 || filter == 3) ? ".rtf" : ".txt";
    // The extension is added only when the name has none.
    if (QFileInfo(path).suffix().isEmpty()) path += ext;
    std::string error;
    if (!save_as(cp(path), filter, &error)) {
        char head[128];
        // The device's error heading is formatted with errno; the writer's message follows on its
        // own line.
        std::snprintf(head, sizeof head, dev->txt(_SAVEERR877), long(errno));
        host_.message_box(dev->txt(_VDTITLE979), std::string(head) + "\n" + error, MsgButtons::Ok);
        return false;
    }
    // The folder is remembered for the next save dialog.
    host_.tools().prefs().mydocs_set(cp(QFileInfo(path).absolutePath()));
    if (open_after) host_.tools().start_word_processor(cp(path));
    return true;
}

void ReportView::find_text(bool ask) {
    Device* dev = host_.device();
    if (!dev) return;
    // When asked, or with no previous text, the dialog is shown; otherwise the last text is
    // searched again.
    if (ask || find_.isEmpty()) {
        // The modeless dialog: it stays open over the view while searching.
        if (!find_dialog_) {
            // Created once and parented to the main window. The window is told of it while it is
            // open and forgets it when it finishes.
            find_dialog_ = new FindDialog(*dev, host_.window());
            find_dialog_->find_next = [this] { find_next(); };
            connect(find_dialog_, &QDialog::finished, this, [this] {
                if (host_.window()) host_.window()->set_find_dialog(nullptr);
            });
        }
        if (!find_.isEmpty()) find_dialog_->set_text(find_);
        if (host_.window()) host_.window()->set_find_dialog(find_dialog_);
        find_dialog_->show();
        find_dialog_->raise();
        find_dialog_->activateWindow();
        return;
    }
    find_next();
}

bool ReportView::find_next() {
    Device* dev = host_.device();
    // Text in the dialog replaces the remembered search. Without a dialog, whole word and match
    // case are off.
    if (find_dialog_ && !find_dialog_->text().isEmpty()) find_ = find_dialog_->text();
    if (find_.isEmpty() || !dev) return false;
    const bool word = find_dialog_ && find_dialog_->whole_word();
    const bool match = find_dialog_ && find_dialog_->match_case();
    // Searching from the selection end makes a repeated Find Next move past the current match.
    const QTextCursor found = find_in_view(*document(), textCursor().selectionEnd(), find_, word, match);
    if (found.isNull()) {
        host_.message_box(dev->txt(_VDTITLE979), dev->txt(_SRCHNF918), MsgButtons::Ok);
        return false;
    }
    setTextCursor(found);
    ensureCursorVisible();
    return true;
}

// One-shot: the clicked picture is returned once, then -1.
int ReportView::take_picture() {
    const int n = picture_clicked_;
    picture_clicked_ = -1;
    return n;
}

int ReportView::picture_at(QPoint pos) const {
    const QTextCursor c = cursorForPosition(pos);
    // The character on either side of the place found: the picture whose
    // box holds the point.
    for (int at : {c.position(), c.position() - 1}) {
        // at+1 must stay below characterCount, which counts the final paragraph separator.
        if (at < 0 || at + 1 >= document()->characterCount()) continue;
        QTextCursor t(document());
        t.setPosition(at + 1);
        const QTextCharFormat f = t.charFormat();  // the format of the character at `at`
        if (!f.isImageFormat()) continue;
        t.setPosition(at);
        const QRect r = cursorRect(t);
        const QTextImageFormat img = f.toImageFormat();
        // The picture's box runs from the cursor rectangle's left edge for the image width, and up
        // from its bottom for the image height.
        if (pos.x() >= r.left() && pos.x() < r.left() + int(img.width()) && pos.y() <= r.bottom() &&
            pos.y() >= r.bottom() - int(img.height()))
            return f.property(QTextFormat::UserProperty + 1).toInt();
    }
    return -1;
}

// Gives the device the body text up to the caret. Each picture becomes '\x01' and each paragraph
// break '\n'. A caret in the head gives an empty string.
std::string ReportView::text_before_caret() const {
    QTextCursor c = textCursor();
    const int to = c.position();
    std::string out;
    for (int p = body_start_; p < to; ++p) {
        const QChar ch = document()->characterAt(p);
        if (ch == QChar::ObjectReplacementCharacter) out += '\x01';
        else if (ch == QChar::ParagraphSeparator || ch == u'\n') out += '\n';
        else out += cp(QString(ch));
    }
    return out;
}

// One-shot like take_picture: the device loop gets each pending word once.
std::optional<WwiPending> ReportView::take_pending() {
    auto p = pending_;
    pending_.reset();
    return p;
}

void ReportView::answer(const WwiWrite& w) {
    waiting_ = false;
    QString typed;
    // The front held key is the word-ending key that started the wait; keyPressEvent put it there.
    if (!held_keys_.empty()) {
        typed = held_keys_.front().second;
        held_keys_.pop_front();
    }
    QTextCursor c = textCursor();
    if (w.wrote) {
        // The word (and the phrase's words before it) give way to the pictures,
        // the text and the typed character.
        c.setPosition(std::max(body_start_, c.position() - w.replace), QTextCursor::KeepAnchor);
        // The selection reaches back w.replace characters from the caret but never into the head.
        // With the body at 5, the caret at 20 and replace 30, it starts at 5.
        c.removeSelectedText();
        insert_document(w.material, c);
    } else {
        // When nothing was written, the key's own character goes in as typed.
        c.insertText(typed);
    }
    setTextCursor(c);
    // Held keys replay through keyPressEvent until one starts a new wait; the rest stay held for
    // the next answer.
    while (!held_keys_.empty() && !waiting_) {
        auto [key, text] = held_keys_.front();
        held_keys_.pop_front();
        QKeyEvent e(QEvent::KeyPress, key, Qt::NoModifier, text);
        keyPressEvent(&e);
    }
}

void ReportView::keyPressEvent(QKeyEvent* e) {
    // Outside Write with Icons, or when read-only, keys edit normally.
    if (command_ != CMD_WWI || isReadOnly()) {
        QTextEdit::keyPressEvent(e);
        return;
    }
    const QString t = e->text();
    // While the device is answering, every key is queued with its text.
    if (waiting_) {
        held_keys_.emplace_back(e->key(), t);
        return;
    }
    const int pos = textCursor().position() - body_start_;
    // F6 and F7 mark the start and end of a forced range, in body positions, and Escape clears it.
    // These keys never reach the editor.
    switch (e->key()) {
        case Qt::Key_F6: forced_start_ = pos, forced_end_ = -1; return;
        case Qt::Key_F7: forced_end_ = pos; return;
        case Qt::Key_Escape: forced_start_ = forced_end_ = -1; return;
        default: break;
    }
    char typed = 0;
    // Return and Enter count as a newline and Tab as a tab. Any other single character counts by
    // its first Windows-1252 byte.
    if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) typed = '\n';
    else if (e->key() == Qt::Key_Tab) typed = '\t';
    else if (t.size() == 1) typed = cp(t).empty() ? 0 : cp(t)[0];
    // Keys that do not end a word, and any key with the caret in the head, edit normally.
    if (!typed || !WriteWithIcons::ends_word(typed) || textCursor().position() < body_start_) {
        QTextEdit::keyPressEvent(e);
        return;
    }
    WwiPending p;
    p.before = text_before_caret();
    p.typed = typed;
    p.forced_start = forced_start_;
    p.forced_end = forced_end_;
    // A range with both ends applies to this word only; a start alone carries over to later words.
    if (forced_start_ >= 0 && forced_end_ >= 0) forced_start_ = forced_end_ = -1;
    pending_ = p;
    waiting_ = true;
    // The character itself waits for the answer: written with the pictures, or as typed.
    held_keys_.emplace_front(e->key(), typed == '\n' ? QStringLiteral("\n") : t);
    // Wakes the device loop, which takes the pending word and replies through answer.
    host_.post_pc_key(PC_CMD_WWI_WORD, true);
}

void ReportView::mouseDoubleClickEvent(QMouseEvent* e) {
    // A key picture of the Core Key Assignments: its Icon Rationale, edited in the device loop.
    const int picture = command_ == cmd::CORE_KEYS ? picture_at(e->position().toPoint()) : -1;
    if (picture < 0) {
        QTextEdit::mouseDoubleClickEvent(e);
        return;
    }
    picture_clicked_ = picture;
    // The command is posted first, then the PC key that runs it.
    host_.post_command(cmd::ICON_RATIONALE);
    host_.post_pc_key(PC_CMD_REPORT, true);
}

}  // namespace lt
