// The vocabulary view's own dialogs: a list of key pictures to choose from
// (Icon Sequence Selection, Choices), the Icon Rationale editor, the Print
// Board Book choices and the modeless find dialog. Controls carry object
// names so that tests can reach them.
#pragma once

#include <QDialog>
#include <QImage>
#include <functional>

#include "reports/report_host.h"

class QCheckBox;
class QLineEdit;
class QListWidget;
class QRadioButton;

namespace lt {

class Device;

// The keys of one choice side by side in one picture.
QImage key_strip(const std::vector<QImage>& keys, int gap = 4);

class PictureChoiceDialog : public QDialog {
    Q_OBJECT
public:
    PictureChoiceDialog(Device& dev, const PictureChoice& c, QWidget* parent = nullptr);
    // The answer after exec: an index, CHOICE_CANCELLED or CHOICE_OTHER; the
    // check box's state.
    int answer(int exec_result) const;
    bool checked() const;
    QListWidget* list() { return list_; }

private:
    QListWidget* list_ = nullptr;
    QCheckBox* check_ = nullptr;
    bool other_ = false;
};

class RationaleDialog : public QDialog {
    Q_OBJECT
public:
    RationaleDialog(Device& dev, const PictureChoice& icon, const std::string& text, QWidget* parent = nullptr);
    std::string text() const;  // Windows-1252

private:
    QLineEdit* edit_ = nullptr;
};

class BoardBookDialog : public QDialog {
    Q_OBJECT
public:
    // `paper`: the locale's paper size name.
    BoardBookDialog(Device& dev, const BookRequest& r, const QString& paper, QWidget* parent = nullptr);
    void read(BookRequest& r) const;
    QListWidget* list() { return list_; }

private:
    QListWidget* list_ = nullptr;
    QCheckBox *colours_ = nullptr, *hidden_ = nullptr, *empty_ = nullptr;
    QRadioButton *on_key_ = nullptr, *above_ = nullptr, *below_ = nullptr;
};

// Modeless: Find Next searches the view from the end of its selection
// downwards; the view's owner does the search.
class FindDialog : public QDialog {
    Q_OBJECT
public:
    FindDialog(Device& dev, QWidget* parent = nullptr);
    QString text() const;
    bool whole_word() const;
    bool match_case() const;
    void set_text(const QString& t);
    std::function<void()> find_next;

private:
    QLineEdit* edit_ = nullptr;
    QCheckBox *word_ = nullptr, *case_ = nullptr;
};

}  // namespace lt
