/*
 * Builds the Write with Icons set-up dialog from a WwiSettings value, with the device's cp1252
 * texts as labels. The dialog never changes the settings it was given; read copies the controls
 * back into a WwiSettings. update_size keeps the spin box state, the size text and the preview in
 * step with the size, background and one-size controls, and runs once at construction and on every
 * change of those three.
 */
#include "host/wwi_setup.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "core/cp1252.h"
#include "core/device.h"
#include "core/texts.h"
#include "reports/write_icons.h"

namespace lt {

namespace {
// Device texts are cp1252 bytes; they are converted to UTF-8 because fromStdString reads its input
// as UTF-8.
QString qs(const char* cp) { return QString::fromStdString(cp1252_to_utf8(cp)); }
}  // namespace

WwiSetupDialog::WwiSetupDialog(Device& dev, const WwiSettings& s, QImage sample, bool us_keyboard, QWidget* parent)
    : QDialog(parent), sample_(std::move(sample)), us_(us_keyboard) {
    setWindowTitle(qs(dev.txt(_WWISETU1007)));
    auto* box = new QVBoxLayout(this);
    // Adds a check box with a device text and a starting state to the column and returns it, so
    // the boxes appear in the order of the calls below.
    auto check = [&](int text, bool on) {
        auto* c = new QCheckBox(qs(dev.txt(text)), this);
        c->setChecked(on);
        box->addWidget(c);
        return c;
    };
    instructions_ = check(_PRINSTR896, s.instructions);
    background_ = check(_PRKEYBG897, s.key_background);
    icons_only_ = check(_PRICONL898, s.icons_only);
    core_only_ = check(_PRCOREO899, s.core_only);
    choices_ = check(_PRSEQCH901, s.sequence_choices);
    phrases_ = check(_PRPHRS900, s.phrases);
    one_size_ = new QRadioButton(qs(dev.txt(_WWIONE763)), this);
    actual_size_ = new QRadioButton(qs(dev.txt(_WWIACT764)), this);
    (s.one_size ? one_size_ : actual_size_)->setChecked(true);
    box->addWidget(one_size_);
    box->addWidget(actual_size_);
    auto* row = new QHBoxLayout;
    size_ = new QSpinBox(this);
    // The spin box keeps the index within 0 to WWI_SIZES - 1, the only values then passed to
    // wwi_size_text and wwi_factor.
    size_->setRange(0, WWI_SIZES - 1);
    size_->setValue(s.size_index);
    size_text_ = new QLabel(this);
    row->addWidget(new QLabel(qs(dev.txt(_PRSIZEM913)), this));
    row->addWidget(size_);
    row->addWidget(size_text_);
    box->addLayout(row);
    preview_ = new QLabel(this);
    preview_->setMinimumSize(140, 130);
    preview_->setAlignment(Qt::AlignCenter);
    box->addWidget(new QLabel(qs(dev.txt(_PRPREV914)), this));
    box->addWidget(preview_);
    show_setup_ = check(_PRWWISU903, s.show_setup);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    box->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // Switching the radio buttons toggles both, so update_size may run twice; it reads only the
    // current state, so both runs give the same result.
    connect(size_, &QSpinBox::valueChanged, this, [this] { update_size(); });
    connect(background_, &QCheckBox::toggled, this, [this] { update_size(); });
    connect(one_size_, &QRadioButton::toggled, this, [this] { update_size(); });
    // Fills the size text and the preview for the starting settings before the dialog is shown.
    update_size();
}

// The text last set by update_size, for the current index and background choice.
QString WwiSetupDialog::size_text() const { return size_text_->text(); }

void WwiSetupDialog::update_size() {
    const bool one = one_size_->isChecked();
    // With each key's own size the index is not used, so the spin box is disabled, though the size
    // text still follows it.
    size_->setEnabled(one);
    size_text_->setText(QString::fromLatin1(wwi_size_text(size_->value(), background_->isChecked(), us_)));
    // Without a sample picture only the size text is updated and the preview stays empty.
    if (sample_.isNull()) return;
    // One size scales the preview by that index's factor; each key's own size shows the sample
    // unscaled.
    const double f = one ? wwi_factor(size_->value()) : 1.0;
    QImage img = sample_;
    // Example: a 100 by 80 sample becomes 87 by 64 (4 off the left and top, 9 off the right, 12
    // off the bottom).
    if (!background_->isChecked()) img = img.copy(img.rect().adjusted(4, 4, -9, -12));  // the icon without its key
    // std::max keeps each side at least 1 pixel when a small factor would round it to zero.
    preview_->setPixmap(QPixmap::fromImage(
        img.scaled(std::max(1, int(img.width() * f)), std::max(1, int(img.height() * f)), Qt::IgnoreAspectRatio,
                   Qt::SmoothTransformation)));
}

// Only the fields the dialog shows are written; anything else in s keeps its value.
void WwiSetupDialog::read(WwiSettings& s) const {
    s.instructions = instructions_->isChecked();
    s.key_background = background_->isChecked();
    s.icons_only = icons_only_->isChecked();
    s.core_only = core_only_->isChecked();
    s.sequence_choices = choices_->isChecked();
    s.phrases = phrases_->isChecked();
    s.one_size = one_size_->isChecked();
    s.size_index = size_->value();
    s.show_setup = show_setup_->isChecked();
}

}  // namespace lt
