/*
 * Builds the vocabulary view's dialogs from device data. Every label and button text arrives as
 * Windows-1252 and passes through qs. The results are read back after exec through answer and
 * checked, text or read. key_strip joins the key pictures of a choice into one image per list row
 * or label. FindDialog differs from the others: it stays open and hands each Find Next to a
 * callback its owner sets.
 */
#include "host/report_dialogs.h"

#include <QCheckBox>
#include <algorithm>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "core/cp1252.h"
#include "core/device.h"
#include "core/texts.h"
#include "reports/vocab_reports.h"

namespace lt {

namespace {
// Device texts are Windows-1252; fromStdString expects UTF-8.
QString qs(const std::string& cp) { return QString::fromStdString(cp1252_to_utf8(cp)); }
// A bold, word-wrapped label for a dialog's prompt.
QLabel* heading(const QString& t, QWidget* parent) {
    auto* l = new QLabel(t, parent);
    QFont f = l->font();
    f.setBold(true);
    l->setFont(f);
    l->setWordWrap(true);
    return l;
}
}  // namespace

// The width is the sum of the key widths plus one gap between neighbours, and the height is that
// of the tallest key. Keys of 32x32 and 40x24 with gap 4 give a 76x32 strip, with the second key
// drawn at x 36, y 8. An empty list gives a 1x1 transparent image.
QImage key_strip(const std::vector<QImage>& keys, int gap) {
    int w = 0, h = 1;
    for (const QImage& k : keys) {
        w += k.width() + (w ? gap : 0);
        h = std::max(h, k.height());
    }
    // At least one pixel wide, so an empty list still makes a valid image.
    QImage out(std::max(1, w), h, QImage::Format_ARGB32);
    out.fill(Qt::transparent);
    QPainter p(&out);
    int x = 0;
    for (const QImage& k : keys) {
        // Keys are bottom-aligned, so shorter keys sit lower in the strip.
        p.drawImage(x, h - k.height(), k);
        x += k.width() + gap;
    }
    return out;
}

// ---- a list of key pictures --------------------------------------------------------------

PictureChoiceDialog::PictureChoiceDialog(Device& dev, const PictureChoice& c, QWidget* parent) : QDialog(parent) {
    setWindowTitle(qs(c.title));
    auto* box = new QVBoxLayout(this);
    box->addWidget(heading(qs(c.prompt), this));
    list_ = new QListWidget(this);
    list_->setObjectName(QStringLiteral("Choices"));
    // The icon size starts at 16x16 and grows to the largest strip, so every row gets the same
    // icon box.
    int icon_w = 16, icon_h = 16;
    for (const PictureChoice::Item& i : c.items) {
        const QImage strip = key_strip(i.keys);
        icon_w = std::max(icon_w, strip.width());
        icon_h = std::max(icon_h, strip.height());
        auto* item = new QListWidgetItem(QIcon(QPixmap::fromImage(strip)), qs(i.text), list_);
        item->setToolTip(qs(i.text));
    }
    list_->setIconSize(QSize(icon_w, icon_h));
    // Row 0 is preselected, so OK without a click answers 0. With no items there is no current
    // row, and answer falls back to cancelled or other.
    list_->setCurrentRow(0);
    // The width is capped at 900. The height fits up to four rows, each the icon height plus 8
    // pixels.
    list_->setMinimumWidth(std::min(icon_w + 260, 900));
    list_->setMinimumHeight(std::min(int(c.items.size()), 4) * (icon_h + 8) + 8);
    box->addWidget(list_);
    if (!c.check_text.empty()) {
        check_ = new QCheckBox(qs(c.check_text), this);
        check_->setChecked(c.checked);
        box->addWidget(check_);
    }
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    // Without other_button the usual Cancel is offered. Otherwise that button takes Cancel's
    // place: it rejects the dialog and sets other_, so answer can tell it apart from Cancel.
    if (c.other_button.empty()) {
        buttons->addButton(QDialogButtonBox::Cancel);
    } else {
        QPushButton* other = buttons->addButton(qs(c.other_button), QDialogButtonBox::RejectRole);
        other->setObjectName(QStringLiteral("OtherButton"));
        connect(other, &QPushButton::clicked, this, [this] { other_ = true; });
    }
    box->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // Activating a row, by double-click or Enter, accepts with that row.
    connect(list_, &QListWidget::itemActivated, this, &QDialog::accept);
    (void)dev;
}

// Accepted with a current row gives the row index. Any rejection gives CHOICE_OTHER when the other
// button was clicked, else CHOICE_CANCELLED.
int PictureChoiceDialog::answer(int exec_result) const {
    if (exec_result == QDialog::Accepted && list_->currentRow() >= 0) return list_->currentRow();
    return other_ ? CHOICE_OTHER : CHOICE_CANCELLED;
}

// With no check box there is nothing to uncheck, so the answer is true.
bool PictureChoiceDialog::checked() const { return !check_ || check_->isChecked(); }

// ---- the Icon Rationale ---------------------------------------------------------------------

RationaleDialog::RationaleDialog(Device& dev, const PictureChoice& icon, const std::string& text, QWidget* parent)
    : QDialog(parent) {
    setWindowTitle(qs(icon.title));
    auto* box = new QVBoxLayout(this);
    auto* picture = new QLabel(this);
    picture->setObjectName(QStringLiteral("RationaleIcon"));
    if (!icon.items.empty()) {
        // Only the first item is shown, with its text as tooltip; without items the label stays
        // empty.
        picture->setPixmap(QPixmap::fromImage(key_strip(icon.items.front().keys)));
        picture->setToolTip(qs(icon.items.front().text));
    }
    picture->setAlignment(Qt::AlignCenter);
    box->addWidget(picture);
    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel(qs(icon.prompt), this));
    edit_ = new QLineEdit(qs(text), this);
    edit_->setObjectName(QStringLiteral("Rationale"));
    // The rationale is limited to 254 characters.
    edit_->setMaxLength(254);
    edit_->setMinimumWidth(360);
    row->addWidget(edit_);
    box->addLayout(row);
    auto* buttons = new QDialogButtonBox(this);
    // Save is the default button, so Enter in the edit saves.
    QPushButton* save = buttons->addButton(qs(dev.txt(_STSAVE329)), QDialogButtonBox::AcceptRole);
    save->setDefault(true);
    buttons->addButton(qs(dev.txt(_CANCEL459)), QDialogButtonBox::RejectRole);
    box->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

// Converted back to Windows-1252 for the device.
std::string RationaleDialog::text() const { return utf8_to_cp1252(edit_->text().toStdString()); }

// ---- Print Board Book --------------------------------------------------------------------------

BoardBookDialog::BoardBookDialog(Device& dev, const BookRequest& r, const QString& paper, QWidget* parent)
    : QDialog(parent) {
    setWindowTitle(qs(dev.txt(_BOOKTTL2103)));
    auto* box = new QVBoxLayout(this);
    box->addWidget(heading(qs(dev.txt(_BOOKWHAT2104)), this));
    list_ = new QListWidget(this);
    list_->setObjectName(QStringLiteral("Boards"));
    // Boards whose index is listed in r.chosen start checked.
    for (size_t i = 0; i < r.items.size(); ++i) {
        auto* item = new QListWidgetItem(qs(r.items[i]), list_);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        const bool on = std::find(r.chosen.begin(), r.chosen.end(), int(i)) != r.chosen.end();
        item->setCheckState(on ? Qt::Checked : Qt::Unchecked);
    }
    // The height shows up to ten rows, using the first row's size hint.
    list_->setMinimumHeight(std::min(int(r.items.size()), 10) * list_->sizeHintForRow(0) + 8);
    box->addWidget(list_);
    colours_ = new QCheckBox(qs(dev.txt(_BOOKCOL2108)), this);
    colours_->setObjectName(QStringLiteral("BookKeyColours"));
    colours_->setChecked(r.options.colours);
    box->addWidget(colours_);
    auto* labels = new QGroupBox(qs(dev.txt(_BOOKLBL2109)), this);
    auto* lbox = new QHBoxLayout(labels);
    on_key_ = new QRadioButton(qs(dev.txt(_BOOKONK2110)), labels);
    above_ = new QRadioButton(qs(dev.txt(_BOOKABV2111)), labels);
    below_ = new QRadioButton(qs(dev.txt(_BOOKBLW2112)), labels);
    on_key_->setObjectName(QStringLiteral("LabelsOnKey"));
    above_->setObjectName(QStringLiteral("LabelsAbove"));
    below_->setObjectName(QStringLiteral("LabelsBelow"));
    // The three radio buttons share the group box, so one stays checked. A label setting other
    // than OnKey or Above checks Below.
    for (QRadioButton* b : {on_key_, above_, below_}) lbox->addWidget(b);
    (r.options.labels == BoardOptions::OnKey ? on_key_ : r.options.labels == BoardOptions::Above ? above_ : below_)
        ->setChecked(true);
    box->addWidget(labels);
    hidden_ = new QCheckBox(qs(dev.txt(_BOOKHID2113)), this);
    hidden_->setObjectName(QStringLiteral("BookHiddenKeys"));
    hidden_->setChecked(r.options.hidden_keys);
    box->addWidget(hidden_);
    empty_ = new QCheckBox(qs(dev.txt(_BOOKEMP2114)), this);
    empty_->setObjectName(QStringLiteral("BookEmptyCells"));
    empty_->setChecked(r.options.empty_cells);
    box->addWidget(empty_);
    // The paper name is converted to Windows-1252 before format_text puts it into the device text.
    box->addWidget(new QLabel(qs(format_text(dev.txt(_BOOKPAP2115), utf8_to_cp1252(paper.toStdString()).c_str())), this));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    box->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

// chosen is rebuilt in list order, so it comes back in ascending index order, whatever order the
// request held.
void BoardBookDialog::read(BookRequest& r) const {
    r.chosen.clear();
    for (int i = 0; i < list_->count(); ++i)
        if (list_->item(i)->checkState() == Qt::Checked) r.chosen.push_back(i);
    r.options.colours = colours_->isChecked();
    // Mirrors the constructor's mapping: neither OnKey nor Above means Below.
    r.options.labels = on_key_->isChecked() ? BoardOptions::OnKey : above_->isChecked() ? BoardOptions::Above : BoardOptions::Below;
    r.options.hidden_keys = hidden_->isChecked();
    r.options.empty_cells = empty_->isChecked();
}

// ---- find ----------------------------------------------------------------------------------------

FindDialog::FindDialog(Device& dev, QWidget* parent) : QDialog(parent) {
    setWindowTitle(qs(dev.txt(_FIND541)));
    // Modeless, so the dialog stays open while the view is searched.
    setModal(false);
    auto* box = new QVBoxLayout(this);
    auto* row = new QHBoxLayout;
    auto* label = new QLabel(qs(dev.txt(_FINDWH2118)), this);
    edit_ = new QLineEdit(this);
    edit_->setObjectName(QStringLiteral("FindWhat"));
    label->setBuddy(edit_);
    row->addWidget(label);
    row->addWidget(edit_);
    box->addLayout(row);
    word_ = new QCheckBox(qs(dev.txt(_FINDWW2119)), this);
    word_->setObjectName(QStringLiteral("WholeWord"));
    case_ = new QCheckBox(qs(dev.txt(_FINDMC2120)), this);
    case_->setObjectName(QStringLiteral("MatchCase"));
    box->addWidget(word_);
    box->addWidget(case_);
    auto* buttons = new QDialogButtonBox(this);
    // Find Next has ActionRole, so clicking it neither accepts nor closes the dialog. Only the
    // callback runs, and nothing happens while find_next is unset.
    QPushButton* next = buttons->addButton(qs(dev.txt(_CFINDNX792)), QDialogButtonBox::ActionRole);
    next->setObjectName(QStringLiteral("FindNext"));
    next->setDefault(true);
    buttons->addButton(qs(dev.txt(_CANCEL459)), QDialogButtonBox::RejectRole);
    box->addWidget(buttons);
    connect(next, &QPushButton::clicked, this, [this] {
        if (find_next) find_next();
    });
    // Only rejection is connected, so Cancel is the button that closes the dialog.
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

QString FindDialog::text() const { return edit_->text(); }
bool FindDialog::whole_word() const { return word_->isChecked(); }
bool FindDialog::match_case() const { return case_->isChecked(); }
void FindDialog::set_text(const QString& t) { edit_->setText(t); }

}  // namespace lt
