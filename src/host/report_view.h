// The vocabulary view: a rich-text view laid over the device screen that
// shows the reports (text and key pictures, the key details as a pop-up over
// each picture) and the Write with Icons page. It saves what it shows as
// plain text, rich text (with or without pictures), textized text or PDF.
// Typing in Write with Icons hands each ended word to the device loop and
// writes its answer.
#pragma once

#include <QTextEdit>
#include <deque>
#include <optional>
#include <string>

#include "core/host.h"
#include "reports/document.h"

namespace lt {

class QtHost;
struct WwiWrite;

class ReportView : public QTextEdit {
    Q_OBJECT
public:
    ReportView(QtHost& host, QWidget* parent);

    // Replace what is shown (the save question first when it was edited);
    // false when the user kept the previous report.
    bool show_report(const Document& doc, int command);
    int command() const { return command_; }
    bool edited() const { return document()->isModified(); }
    const Document& shown() const { return shown_; }

    // What the view holds from the report body on, as a document (the
    // pictures as they are, the text as edited).
    Document to_document() const;
    // The Save command: the save dialog with its filters; `open_after` opens
    // the file in the word processor. False when nothing was saved.
    bool save(bool open_after);
    // Save to a file in a format without asking (tests, the save question).
    bool save_as(const std::string& path, int filter, std::string* error);
    // Find (the modeless find dialog) and find next (from the end of the
    // selection downwards, with the dialog's options; no wrapping).
    void find_text(bool ask);
    bool find_next();
    class FindDialog* find_dialog() { return find_dialog_; }
    // The key picture double-clicked (its index in the report), taken once.
    int take_picture();

    // Write with Icons: the word waiting for the device, and its answer.
    std::optional<WwiPending> take_pending();
    void answer(const WwiWrite& w);

protected:
    void keyPressEvent(QKeyEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;

private:
    std::string text_before_caret() const;
    // `numbered`: the pictures are the report's own (their indexes are kept).
    void insert_document(const Document& doc, QTextCursor& c, bool numbered = false);
    int picture_at(QPoint pos) const;

    QtHost& host_;
    Document shown_;
    int command_ = 0;
    int body_start_ = 0;  // character position where the report body (or the writing) starts
    QString find_;
    class FindDialog* find_dialog_ = nullptr;
    int picture_clicked_ = -1;
    // Write with Icons.
    std::optional<WwiPending> pending_;
    bool waiting_ = false;
    std::deque<std::pair<int, QString>> held_keys_;  // typed while waiting for an answer
    int forced_start_ = -1, forced_end_ = -1;
    int picture_count_ = 0;
};

}  // namespace lt
