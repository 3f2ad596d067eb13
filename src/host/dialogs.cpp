/*
 * Builds the About, Welcome and Preferences dialogs, taking every visible text from the device's
 * text table. The Preferences dialog reads the current values from the tools' Preferences when it
 * is built and remembers each starting value. apply later writes back only what changed; boolean
 * preferences are flipped with pref_toggle rather than set. The wide-screen choice is not a
 * preference here: it arrives as a constructor argument and is returned through apply's
 * out-parameter.
 */
#include "host/dialogs.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTextBrowser>
#include <QVBoxLayout>

#include "core/cp1252.h"
#include "core/device.h"
#include "core/text_ids.h"
#include "host/pc_tools.h"
#include "host/preferences.h"

namespace lt {

namespace {

// Device texts are cp1252 and are converted to UTF-8 before becoming a QString, so characters
// outside ASCII come through intact.
QString tx(const Device& dev, int n) { return QString::fromStdString(cp1252_to_utf8(dev.txt(n))); }

// OK is the default button, so Enter accepts; with cancel false only OK is shown, as in About and
// Welcome.
QDialogButtonBox* ok_cancel(const Device& dev, QDialog* d, bool cancel) {
    auto* box = new QDialogButtonBox(d);
    box->addButton(tx(dev, _OK458), QDialogButtonBox::AcceptRole)->setDefault(true);
    if (cancel) box->addButton(tx(dev, _CANCEL459), QDialogButtonBox::RejectRole);
    QObject::connect(box, &QDialogButtonBox::accepted, d, &QDialog::accept);
    QObject::connect(box, &QDialogButtonBox::rejected, d, &QDialog::reject);
    return box;
}

}  // namespace

// ---- About ---------------------------------------------------------------------

AboutDialog::AboutDialog(Device& dev, QWidget* parent) : QDialog(parent) {
    setWindowTitle(tx(dev, _ABOUTT850));
    auto* v = new QVBoxLayout(this);
    // The version string is read as Latin-1.
    auto* line = new QLabel(tx(dev, _PRODNM849) + ' ' + tx(dev, _VERSPRE851) + QString::fromLatin1(VERSION_STRING));
    line->setObjectName("AboutLine");
    v->addWidget(line);
    v->addWidget(ok_cancel(dev, this, false));
}

// ---- Welcome -------------------------------------------------------------------

WelcomeDialog::WelcomeDialog(Device& dev, bool show_tips, bool reports, QWidget* parent) : QDialog(parent) {
    setWindowTitle(tx(dev, _WELT881));
    auto* v = new QVBoxLayout(this);
    auto* heading = new QLabel(tx(dev, _WELH882));
    QFont f = heading->font();
    f.setBold(true);
    // The heading is 1.4 times the default point size.
    f.setPointSizeF(f.pointSizeF() * 1.4);
    heading->setFont(f);
    v->addWidget(heading);
    QString body;
    // Only what the program does now: the report paragraphs (display options,
    // listings, saving them, look-up, Write with Icons) wait for the reports.
    for (int n = _WELA883; n <= _WELJ892; ++n)
        if (reports || n < _WELD886 || n > _WELHH890) body += tx(dev, n);
    auto* text = new QTextBrowser;
    text->setObjectName("WelcomeText");
    text->setPlainText(body);
    text->setMinimumSize(520, 320);
    v->addWidget(text);
    show_ = new QCheckBox(tx(dev, _WELSHOW893));
    show_->setObjectName("ShowTips");
    show_->setChecked(show_tips);
    v->addWidget(show_);
    v->addWidget(ok_cancel(dev, this, false));
}

// Read after the dialog closes; the dialog itself stores nothing.
bool WelcomeDialog::show_tips() const { return show_->isChecked(); }

// ---- Preferences ---------------------------------------------------------------

PreferencesDialog::PreferencesDialog(Device& dev, PcTools& tools, bool wide_screen, bool inches, QWidget* parent)
    : QDialog(parent), dev_(dev), tools_(tools), inches_(inches) {
    setWindowTitle(tx(dev, _PREFT894));
    Preferences& prefs = tools.prefs();
    // Looks up the preference's descriptor for its label and uses it without a check, so every
    // name passed in must be one that find_bool_pref knows. The starting value and the widget are
    // recorded by name in initial_ and boxes_, and apply compares them.
    auto box = [&](const char* name, QLayout* into) {
        const BoolPref* p = find_bool_pref(name);
        auto* c = new QCheckBox(tx(dev, p->text));
        c->setObjectName(name);
        const bool v = prefs.pref_get(name);
        c->setChecked(v);
        initial_[name] = v;
        boxes_[name] = c;
        into->addWidget(c);
        return c;
    };

    auto* grid = new QGridLayout;
    auto* general = new QGroupBox(tx(dev, _PRGEN911));
    auto* g = new QVBoxLayout(general);
    box("ShowTips", g);
    box("ActivationBeeps", g);
    box("AutoSyntheticRecordings", g);
    wide_ = new QCheckBox(tx(dev, _PRWIDE905));
    wide_->setObjectName("WideScreen");
    wide_->setChecked(wide_screen);
    wide_initial_ = wide_screen;
    g->addWidget(wide_);
    g->addStretch();

    auto* display = new QGroupBox(tx(dev, _PRVOCD910));
    auto* d = new QVBoxLayout(display);
    box("ShowLabels", d);
    d->addStretch();

    // Backups of the vocabulary (made by every load that replaces one): how
    // much disk they may take before the oldest go.
    auto* data = new QGroupBox(tx(dev, _PRBACK2459));
    auto* dl = new QHBoxLayout(data);
    dl->addWidget(new QLabel(tx(dev, _PRKEEP2460)));
    backup_mb_ = new QSpinBox;
    backup_mb_->setObjectName("BackupLimitMB");
    // The backup limit may be set from 20 to 100000 MB in 50 MB steps.
    backup_mb_->setRange(20, 100000);
    backup_mb_->setSingleStep(50);
    backup_mb_->setSuffix(QStringLiteral(" MB"));
    backup_mb_->setValue(prefs.backup_limit_mb_get());
    backup_mb_->setToolTip(tx(dev, _PRKEEPT2461));
    dl->addWidget(backup_mb_);
    dl->addStretch();

    auto* programs = new QGroupBox(tx(dev, _PRPROGS912));
    auto* p = new QVBoxLayout(programs);
    auto* graphics = new QPushButton(tx(dev, _PRSETGR906));
    graphics->setObjectName("SetGraphicsProgram");
    auto* words = new QPushButton(tx(dev, _PRSETWP907));
    words->setObjectName("SetWordProcessor");
    connect(graphics, &QPushButton::clicked, this, [this] { tools_.graphics_program_choose(); });
    connect(words, &QPushButton::clicked, this, [this] { tools_.word_processor_choose(); });
    p->addWidget(graphics);
    p->addWidget(words);
    p->addStretch();

    auto* wwi = new QGroupBox(tx(dev, _PRWWI909));
    auto* w = new QVBoxLayout(wwi);
    box("ShowInstructions", w);
    QCheckBox* background = box("ShowKeyBGinWwI", w);
    box("ShowIconsOnlyinWwI", w);
    box("ShowCoreOnlyinWwI", w);
    box("ShowPhrasesinWwI", w);
    box("ShowSequenceChoices", w);
    box("WWISetUpDialog", w);
    // The one-size radio pair is not in boxes_, but its starting value is stored in initial_ under
    // its own name, and apply handles it separately.
    const bool one = prefs.pref_get("DrawAllIconsOneSizeinWwI");
    initial_["DrawAllIconsOneSizeinWwI"] = one;
    one_size_ = new QRadioButton(tx(dev, _WWIONE763));
    one_size_->setObjectName("DrawAllIconsOneSizeinWwI");
    actual_size_ = new QRadioButton(tx(dev, _WWIACT764));
    one_size_->setChecked(one);
    actual_size_->setChecked(!one);
    w->addWidget(one_size_);
    w->addWidget(actual_size_);
    auto* size_row = new QHBoxLayout;
    size_row->addWidget(new QLabel(tx(dev, inches ? _ICSZIN761 : _PRSIZEM913)));
    size_ = new QSpinBox;
    size_->setObjectName("IconSize");
    size_->setRange(0, ICON_SIZE_MAX);
    size_initial_ = prefs.icon_size_get();
    size_->setValue(size_initial_);
    size_row->addWidget(size_);
    size_text_ = new QLabel;
    size_text_->setObjectName("IconSizeText");
    size_text_->setMinimumWidth(80);
    size_row->addWidget(size_text_);
    size_row->addStretch();
    w->addLayout(size_row);
    connect(size_, &QSpinBox::valueChanged, this, [this] { update_size_text(); });
    connect(background, &QCheckBox::toggled, this, [this] { update_size_text(); });
    // The size is editable only while one-size is chosen. Because toggled fires only on a change,
    // the starting state is set separately just after this.
    connect(one_size_, &QRadioButton::toggled, this, [this] { size_->setEnabled(one_size_->isChecked()); });
    size_->setEnabled(one);
    update_size_text();

    grid->addWidget(general, 0, 0);
    // The Write with Icons group spans rows 0 to 3 of the second column, beside the four groups
    // stacked in the first column.
    grid->addWidget(wwi, 0, 1, 4, 1);
    grid->addWidget(display, 1, 0);
    grid->addWidget(programs, 2, 0);
    grid->addWidget(data, 3, 0);

    auto* v = new QVBoxLayout(this);
    v->addLayout(grid);
    auto* hint = new QLabel(tx(dev, _PRHINT915));
    hint->setWordWrap(true);
    v->addWidget(hint);
    v->addWidget(ok_cancel(dev, this, true));
}

void PreferencesDialog::update_size_text() {
    // count is checked first because operator[] on a missing name would add an entry.
    const bool bg = boxes_.count("ShowKeyBGinWwI") && boxes_["ShowKeyBGinWwI"]->isChecked();
    // The size text depends on the value, the unit, and whether key backgrounds are shown.
    size_text_->setText(QString::fromLatin1(icon_size_text(size_->value(), inches_, bg)));
}

bool PreferencesDialog::apply(bool* wide) {
    Preferences& prefs = tools_.prefs();
    for (auto& [name, c] : boxes_)
        if (c->isChecked() != initial_[name]) prefs.pref_toggle(name);
    const bool one = one_size_->isChecked();
    if (one != initial_["DrawAllIconsOneSizeinWwI"]) prefs.pref_toggle("DrawAllIconsOneSizeinWwI");
    // A new size is saved only when one-size is chosen; a size changed while actual size is
    // selected is dropped.
    if (one && size_->value() != size_initial_) prefs.icon_size_set(size_->value());
    // The backup limit is compared with the stored value at apply time rather than with a
    // remembered starting value.
    if (backup_mb_->value() != prefs.backup_limit_mb_get()) prefs.backup_limit_mb_set(backup_mb_->value());
    *wide = wide_->isChecked();
    // *wide is always written, so wide must point somewhere; the result is true only when the
    // wide-screen choice changed.
    return *wide != wide_initial_;
}

}  // namespace lt
