/*
 * Connects the device core to a Qt desktop window. QtHost owns the registry, the PC tools and the
 * main window; attach hands the device to the tools, sets the device's seams to call back into
 * this object and builds and places the window. User actions become InputEvents pushed onto the
 * device's input queue, followed by a wake of the event dispatcher so a blocking pump returns.
 * Every modal dialog runs through exec_dialog after held input is released, and hooks can replace
 * the dialogs. Once shutdown is requested, dialogs return their cancel answer without showing.
 * Most methods do nothing until attach has set dev_ and window_.
 */
#include "host/qt_host.h"

#include <algorithm>
#include <iostream>

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QFileDialog>
#include <QInputDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QListWidget>
#include <QVBoxLayout>
#include <QMessageBox>
#include <QFileInfo>
#include <QPrintDialog>
#include <QPrinter>
#include <unistd.h>
#include <QScreen>
#include <QThread>

#include "core/cp1252.h"
#include "core/device.h"
#include "core/keys.h"
#include "host/commands.h"
#include "host/main_window.h"
#include "host/pc_tools.h"
#include "host/preferences.h"
#include "host/registry.h"
#include "host/report_dialogs.h"
#include "host/report_view.h"
#include "reports/doc_writers.h"
#include "reports/report_host.h"
#include "host/wwi_setup.h"
#include "screen/screen.h"
#include "reports/write_icons.h"
#include "speech/audio_device.h"

namespace lt {

namespace {
// Written to standard error, and also shown in the status line when no device is attached to give
// its own text.
const char kNoAudio[] = "No audio output was found: speech and sounds are silent.";

// Device strings are CP1252 bytes; they are converted through UTF-8 for Qt. ask_text converts back
// with utf8_to_cp1252.
QString qs(const std::string& cp1252) { return QString::fromStdString(cp1252_to_utf8(cp1252)); }
}  // namespace

// An empty root selects Registry::default_root(). tools_ is given a reference to the registry
// built by the first initialiser.
QtHost::QtHost(std::filesystem::path registry_root)
    : registry_(std::make_unique<Registry>(registry_root.empty() ? Registry::default_root() : registry_root)),
      tools_(std::make_unique<PcTools>(*this, *registry_)) {
    // The timer only starts in attach and is stopped by finish and on_shutdown.
    tick_.setInterval(100);
}

QtHost::~QtHost() = default;

// Null until attach has built the window.
QWidget* QtHost::screen_widget() { return window_ ? window_->screen() : nullptr; }

// An audio device set in audio_ wins. Otherwise a sound-card device is made on the first call and
// kept in own_audio_ for every later call.
AudioDevice& QtHost::audio() {
    if (audio_) return *audio_;
    if (!own_audio_) own_audio_ = make_sound_card_audio();
    return *own_audio_;
}

// The seams are set before the window exists, so the two that reach the window check window_ for
// null.
void QtHost::attach(Device* dev) {
    dev_ = dev;
    tools_->attach(dev);
    dev->seams.pc_command = [this](int id) { tools_->pc_command(id, true); };
    dev->seams.update_menu_states = [this] {
        if (window_) window_->update_menu_states();
    };
    dev->seams.close_vocabulary_view = [this] {
        if (window_) window_->close_view_if_active();
    };

    // The screen width mode comes from the wide-screen setting at start.
    wide_ = dev->globals.WideScreen != 0;
    // client_width() depends on wide_, which is why wide_ is set on the line before.
    window_ = std::make_unique<MainWindow>(*this, client_width());
    window_->setWindowTitle(QString::fromStdString(key_leaf(PRODUCT_KEY)));
    QScreen* screen = QGuiApplication::primaryScreen();
    // Without a primary screen, a 1024 by 768 screen is assumed for the checks below, and the
    // window is not centred.
    const QSize screen_size = screen ? screen->size() : QSize(1024, 768);
    tools_->load_siblings();
    // A screen shorter than 480 pixels gets no menu bar.
    if (screen_size.height() >= 480) window_->build_menu();
    // The window is sized before the scale is applied and before its width and height are used for
    // centring.
    window_->adjustSize();
    // The remembered scale; a fitted window fills its screen as it did.
    const int scale = tools_->prefs().screen_scale_get();
    // set_screen_scale is called only for modes 2, 3 and 0 (fit); mode 1 needs no call.
    if (scale != 1) window_->set_screen_scale(scale);
    // usable_window_position checks the remembered place against the screen size and client width,
    // and is empty when there is no usable place.
    const auto pos = usable_window_position(tools_->prefs().window_pos_get(), screen_size, client_width());
    QPoint at;
    if (pos) {
        at = window_position_to_restore(*pos);
    } else if (screen) {
        const QRect avail = screen->availableGeometry();
        // Centred in the available area. With an available area of 1920x1040 at 0,0 and an 800x600
        // window: (960,520) minus (400,300) gives (560,220).
        at = avail.center() - QPoint(window_->width() / 2, window_->height() / 2);
    }
    // The view is a child of the screen widget and is sized to cover it whenever it is shown.
    view_ = new ReportView(*this, window_->screen());
    window_->view_hooks.command = [this](int id) { view_command(id); };
    window_->view_hooks.close = [this] { show_view(false); };
    // True only when the shown document has recordings in its play list.
    window_->view_hooks.has_recordings = [this] { return view_ && !view_->shown().play_list.empty(); };
    // A copy with another program directory does not open exactly over the first.
    if (window_slot > 0) at += QPoint(32, 32) * window_slot;
    // With neither a remembered place nor a screen, the window is not moved and keeps the place
    // the windowing system gives it.
    if (pos || screen) window_->move(at);
    tick_.start();
    window_->show();
    // The screen widget gets the keyboard focus, so keys go to the device rather than to the view.
    window_->screen()->setFocus();
}

// ---- the vocabulary view -----------------------------------------------------------

void QtHost::show_view(bool on) {
    // A view "exists" while it holds a report (command() nonzero). Asking to show a view with no
    // report hides it instead. set_view_state then gets existence, visibility and whether the view
    // is editable (shown and not read-only).
    if (!view_ || !window_) return;
    const bool exists = view_->command() != 0;
    if (on && exists) {
        view_->setGeometry(window_->screen()->rect());
        view_->show();
        view_->setFocus();
    } else {
        view_->hide();
        window_->screen()->setFocus();
        window_->screen()->update();
    }
    window_->set_view_state(exists, on && exists, on && exists && !view_->isReadOnly());
}

// Editing commands act on the view directly. VOCABULARY_VIEW toggles it. Every other id is left to
// the device loop.
void QtHost::view_command(int id) {
    if (!view_ || !window_) return;
    switch (id) {
        case cmd::SAVE: view_->save(false); return;
        case cmd::SAVE_OPEN: view_->save(true); return;
        case cmd::FIND: view_->find_text(true); return;
        case cmd::FIND_NEXT: view_->find_text(false); return;
        case cmd::UNDO: view_->undo(); return;
        case cmd::CUT: view_->cut(); return;
        case cmd::COPY: view_->copy(); return;
        case cmd::PASTE: view_->paste(); return;
        // Deletes the selection without touching the clipboard.
        case cmd::CLEAR: view_->textCursor().removeSelectedText(); return;
        case cmd::SELECT_ALL: view_->selectAll(); return;
        case cmd::VOCABULARY_VIEW: show_view(!window_->view_active()); return;
        default:
            // A listing command or Write with Icons: the device loop makes the report.
            post_pc_key(PC_CMD_REPORT, true);
            return;
    }
}

// The view is shown only when it has accepted the report; false otherwise, and the view state is
// left as it was.
bool QtHost::show_document(const Document& doc, int command) {
    if (!view_ || !window_) return false;
    if (!view_->show_report(doc, command)) return false;
    show_view(true);
    return true;
}

// Empty when shutting down or when the dialog is cancelled. An accepted empty entry returns an
// empty string.
std::optional<std::string> QtHost::ask_text(const std::string& title, const std::string& prompt) {
    if (shutdown_requested_) return std::nullopt;
    bool ok = false;
    const QString t = QInputDialog::getText(window_.get(), qs(title), qs(prompt), QLineEdit::Normal, QString(), &ok);
    if (!ok) return std::nullopt;
    return utf8_to_cp1252(t.toStdString());
}

// The PC preference for recordings made from a message's text.
bool QtHost::auto_recordings() const { return tools_->prefs().pref_get("AutoSyntheticRecordings"); }

// Loads the settings from the preferences. When the setup dialog is switched off, it returns true
// at once with the stored values. A cancelled dialog returns false and leaves `s` unchanged.
bool QtHost::wwi_setup(WwiSettings& s) {
    if (!dev_) return false;
    Preferences& p = tools_->prefs();
    s.instructions = p.pref_get("ShowInstructions");
    s.key_background = p.pref_get("ShowKeyBGinWwI");
    s.icons_only = p.pref_get("ShowIconsOnlyinWwI");
    s.core_only = p.pref_get("ShowCoreOnlyinWwI");
    s.sequence_choices = p.pref_get("ShowSequenceChoices");
    s.phrases = p.pref_get("ShowPhrasesinWwI");
    s.one_size = p.pref_get("DrawAllIconsOneSizeinWwI");
    s.size_index = p.icon_size_get();
    s.show_setup = p.pref_get("WWISetUpDialog");
    if (!s.show_setup) return true;
    if (shutdown_requested_) return false;
    // The preview shows the first core key as the screen draws it.
    QImage sample;
    if (dev_->seams.with_screen) {
        KeyFace k;
        k.row = 0;
        k.col = 0;
        const QRect r = key_rect(k, wide_);
        dev_->seams.with_screen([&](const QImage& img) { sample = img.copy(r.adjusted(0, 0, 8, 7)); });
    }
    WwiSetupDialog d(*dev_, s, sample, dev_->keys->us_keyboard, window_.get());
    if (exec_dialog(d) != QDialog::Accepted) return false;
    // The dialog reads into a copy, so the stored values are compared with the old ones in `s`
    // before `s` is replaced.
    WwiSettings n = s;
    d.read(n);
    // Preferences offer only a toggle for booleans, so a value is toggled just when it changed.
    // pref_get was already called for each name above, which per Preferences stores a missing
    // value first.
    auto store = [&](const char* name, bool was, bool now) {
        if (was != now) p.pref_toggle(name);
    };
    store("ShowInstructions", s.instructions, n.instructions);
    store("ShowKeyBGinWwI", s.key_background, n.key_background);
    store("ShowIconsOnlyinWwI", s.icons_only, n.icons_only);
    store("ShowCoreOnlyinWwI", s.core_only, n.core_only);
    store("ShowSequenceChoices", s.sequence_choices, n.sequence_choices);
    store("ShowPhrasesinWwI", s.phrases, n.phrases);
    store("DrawAllIconsOneSizeinWwI", s.one_size, n.one_size);
    store("WWISetUpDialog", s.show_setup, n.show_setup);
    // icon_size_get above stored 4 when the value was missing, so icon_size_set finds a stored
    // value and writes it.
    if (n.size_index != s.size_index) p.icon_size_set(n.size_index);
    s = n;
    return true;
}

// Empty when there is no view.
std::optional<WwiPending> QtHost::take_wwi_word() { return view_ ? view_->take_pending() : std::nullopt; }

void QtHost::wwi_answer(const WwiWrite& w) {
    if (view_) view_->answer(w);
}

// Held input is released even when the call returns early. The ticked items are copied back
// whichever answer the dialog gave.
int QtHost::choose_pictures(PictureChoice& c) {
    release_held_input();
    if (!dev_ || shutdown_requested_ || c.items.empty()) return CHOICE_CANCELLED;
    PictureChoiceDialog d(*dev_, c, window_.get());
    const int answer = d.answer(exec_dialog(d));
    c.checked = d.checked();
    return answer;
}

// Empty when the dialog is cancelled, when there is no device or when shutting down.
std::optional<std::string> QtHost::edit_rationale(const PictureChoice& icon, const std::string& text) {
    if (!dev_ || shutdown_requested_) return std::nullopt;
    RationaleDialog d(*dev_, icon, text, window_.get());
    if (exec_dialog(d) != QDialog::Accepted) return std::nullopt;
    return d.text();
}

// -1 stands for no view.
int QtHost::take_view_picture() { return view_ ? view_->take_picture() : -1; }

// False unless the view holds a report; otherwise `out` is overwritten with the view's document.
bool QtHost::view_document(Document& out) {
    if (!view_ || view_->command() == 0) return false;
    out = view_->to_document();
    return true;
}

// Returns -1 when printing is not possible or the user cancels, 0 when a PDF cannot be written,
// and otherwise the page count from job.paint. Pages use the locale's paper size with 10 mm
// margins on each side.
int QtHost::print(const PrintJob& job, std::string* error) {
    if (!dev_ || shutdown_requested_ || !job.paint) return -1;
    QPrinter printer(QPrinter::HighResolution);
    printer.setPageLayout(QPageLayout(locale_page_size(), job.landscape ? QPageLayout::Landscape : QPageLayout::Portrait,
                                      QMarginsF(10, 10, 10, 10), QPageLayout::Millimeter));
    printer.setDocName(qs(job.title));
    printer.setCreator(QStringLiteral("lumentalker"));
    std::string path, tmp;
    if (job.pdf) {
        // Export as PDF: the file is written whole or not at all.
        FileDialogRequest r;
        r.save = true;
        r.title = dev_->txt(_EXPTTL2124);
        r.filter = std::string(dev_->txt(_PDFFILES2117)) + " (*.pdf)";
        r.directory = tools_->prefs().mydocs_get();
        const auto chosen = file_dialog(r);
        if (!chosen) return -1;
        path = *chosen;
        // ".pdf" is added only when the name has no suffix at all: "report" becomes "report.pdf",
        // but "report.v2" keeps its name.
        if (QFileInfo(QString::fromStdString(path)).suffix().isEmpty()) path += ".pdf";
        // The PDF is painted into a file beside the target, named with the process id. For
        // "/home/u/a.pdf" and pid 4211 this is "/home/u/a.pdf.tmp4211". Renaming it into place
        // afterwards means a failed paint leaves nothing at the chosen path.
        tmp = path + ".tmp" + std::to_string(::getpid());
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(QString::fromStdString(tmp));
    } else {
        QPrintDialog d(&printer, window_.get());
        // The dialog title is the menu text with '&' and "..." removed, so "&Print..." becomes
        // "Print".
        d.setWindowTitle(qs(dev_->txt(_PRINT2100)).remove(u'&').remove(QStringLiteral("...")));
        if (exec_dialog(d) != QDialog::Accepted) return -1;
    }
    const int pages = job.paint(printer);
    if (job.pdf) {
        std::error_code ec;
        // The rename is attempted only when pages were painted. Any failure removes the temporary
        // file and reports the target path.
        if (pages > 0) std::filesystem::rename(tmp, path, ec);
        if (pages <= 0 || ec) {
            std::filesystem::remove(tmp, ec);
            if (error) *error = "cannot write " + path;
            return 0;
        }
        // The export directory is remembered as the starting folder for the next file dialog.
        tools_->prefs().mydocs_set(std::filesystem::path(path).parent_path().string());
    } else if (pages <= 0 && error) {
        *error = printer.printerName().isEmpty() ? std::string("no printer") : printer.printerName().toStdString();
    }
    return pages;
}

// Book options are stored as integers. BookLabels reads 0 as on the key and 1 as above, and any
// other value as below. After OK, all four options are written back whether or not they changed.
bool QtHost::board_book_setup(BookRequest& r) {
    if (!dev_ || shutdown_requested_) return false;
    Preferences& p = tools_->prefs();
    r.options.colours = p.book_option_get("BookKeyColours") != 0;
    const int labels = p.book_option_get("BookLabels");
    r.options.labels = labels == 0 ? BoardOptions::OnKey : labels == 1 ? BoardOptions::Above : BoardOptions::Below;
    r.options.hidden_keys = p.book_option_get("BookHiddenKeys") != 0;
    r.options.empty_cells = p.book_option_get("BookEmptyCells") != 0;
    BoardBookDialog d(*dev_, r, locale_page_size().name(), window_.get());
    if (exec_dialog(d) != QDialog::Accepted) return false;
    d.read(r);
    p.book_option_set("BookKeyColours", r.options.colours);
    p.book_option_set("BookLabels", r.options.labels == BoardOptions::OnKey ? 0 : r.options.labels == BoardOptions::Above ? 1 : 2);
    p.book_option_set("BookHiddenKeys", r.options.hidden_keys);
    p.book_option_set("BookEmptyCells", r.options.empty_cells);
    return true;
}

// The same icon size and one-size preferences that Write with Icons uses.
ReportSettings QtHost::report_settings() {
    Preferences& p = tools_->prefs();
    ReportSettings r;
    r.show_labels = p.pref_get("ShowLabels");
    r.size_index = p.icon_size_get();
    r.one_size = p.pref_get("DrawAllIconsOneSizeinWwI");
    return r;
}

// IconDisplaySize goes through icon_size_set. A known boolean is toggled only when its stored
// value differs from value != 0. Any other name is ignored.
void QtHost::store_preference(const std::string& name, int value) {
    Preferences& p = tools_->prefs();
    if (name == "IconDisplaySize") p.icon_size_set(value);
    else if (find_bool_pref(name) && p.pref_get(name) != (value != 0)) p.pref_toggle(name);
}

void QtHost::finish() {
    tick_.stop();
    if (window_) window_->hide();
}

// The first call runs the PC tools' initialisation and the audio check once. The title is
// refreshed only in top-level waits.
void QtHost::on_waiting(bool top_level) {
    if (!window_) return;
    if (!initialised_) {
        // The first wait of the device: it has started, the PC side follows.
        initialised_ = true;
        tools_->host_init();
        if (audio().silent()) show_no_audio();
    }
    if (top_level) set_title(tools_->title());
}

// Only slot 0 saves its position, so cascaded copies do not overwrite the remembered place.
void QtHost::on_shutdown() {
    if (window_) {
        // A cascaded copy keeps the first copy's place.
        if (window_slot == 0)
            tools_->prefs().window_pos_set(window_position_to_save(window_->frameGeometry(), window_->geometry()));
    }
    tick_.stop();
    tools_->on_shutdown();
}

// Posted events are delivered first. With `block`, processEvents waits until an event or a wake()
// arrives.
void QtHost::pump(bool block) {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents(block ? QEventLoop::WaitForMoreEvents : QEventLoop::AllEvents);
}

void QtHost::wake() {
    // Wakes the dispatcher of the application's main thread, so a pump(true) waiting for events
    // returns and the device reads its queue.
    if (auto* d = QAbstractEventDispatcher::instance(QCoreApplication::instance()->thread())) d->wakeUp();
}

// Converts the device rectangle from edges to the origin, width and height form that QRect takes.
void QtHost::invalidate(const Rect& r) {
    if (window_) window_->screen()->update_device_rect(QRect(r.left, r.top, r.width(), r.height()));
}

// The notice is given at most once per run.
void QtHost::show_no_audio() {
    if (no_audio_shown_) return;
    no_audio_shown_ = true;
    std::cerr << "lumentalker: " << kNoAudio << "\n";
    if (window_) window_->show_status(dev_ ? qs(dev_->txt(_NOSND363)) : QString::fromLatin1(kNoAudio));
}

// The beep player is made on the first beep only. If that gives none, later beeps return false
// without trying again.
bool QtHost::play_beep(bool error) {
    if (!beeps_checked_) {
        beeps_checked_ = true;
        beeps_ = make_beep_player();
    }
    if (!beeps_ || !dev_) return false;
    // Samples are generated at 22050 Hz at the device's BeepVolume, and error and click sounds
    // differ.
    constexpr int kRate = 22050;
    return beeps_->play(beep_samples(error, dev_->status.BeepVolume, kRate), kRate);
}

void QtHost::beep_error() {
    // The device's own error sound at its beep volume; the desktop's beep
    // only without a sound card. Many desktops switch that beep off, so a
    // refused key is also seen.
    if (!play_beep(true)) QApplication::beep();
    if (window_) window_->flash_frame();
}

void QtHost::beep_click() { play_beep(false); }

// Megabytes become bytes by shifting left 20 bits: the default of 300 gives 314572800. Without the
// PC tools, the base class's limit is used.
uintmax_t QtHost::backup_limit_bytes() {
    if (!tools_) return Host::backup_limit_bytes();
    return static_cast<uintmax_t>(tools_->prefs().backup_limit_mb_get()) << 20;
}

// A hook answers before anything else. During shutdown, a Yes/No box answers No and every other
// box answers Cancel. Closing the box or pressing Escape also maps to Cancel.
MsgResult QtHost::message_box(const std::string& title, const std::string& text, MsgButtons buttons) {
    release_held_input();
    if (message_box_hook) return message_box_hook(title, text, buttons);
    if (shutdown_requested_) return buttons == MsgButtons::YesNo ? MsgResult::No : MsgResult::Cancel;
    QMessageBox::StandardButtons b;
    switch (buttons) {
        case MsgButtons::Ok: b = QMessageBox::Ok; break;
        case MsgButtons::OkCancel: b = QMessageBox::Ok | QMessageBox::Cancel; break;
        case MsgButtons::YesNo: b = QMessageBox::Yes | QMessageBox::No; break;
        case MsgButtons::YesNoCancel: b = QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel; break;
    }
    QMessageBox box(QMessageBox::NoIcon, qs(title), qs(text), b, window_.get());
    switch (box.exec()) {
        case QMessageBox::Ok: return MsgResult::Ok;
        case QMessageBox::Yes: return MsgResult::Yes;
        case QMessageBox::No: return MsgResult::No;
        default: return MsgResult::Cancel;
    }
}

std::optional<std::string> QtHost::file_dialog(const FileDialogRequest& r) {
    // A dropped file answers the next open dialog exactly once, ahead of the hook and the shutdown
    // check. Save dialogs never take it.
    if (!r.save && dropped_file_) {
        std::optional<std::string> p = std::move(dropped_file_);
        dropped_file_.reset();
        return p;
    }
    release_held_input();
    if (file_dialog_hook) return file_dialog_hook(r);
    if (shutdown_requested_) return std::nullopt;
    QString dir = r.directory.empty() ? QString() : qs(r.directory);
    // The file name is appended to the directory: "docs" and "a.txt" give "docs/a.txt". With no
    // directory, only the name is used.
    if (!r.file_name.empty()) dir = dir.isEmpty() ? qs(r.file_name) : dir + "/" + qs(r.file_name);
    QString path = r.save ? QFileDialog::getSaveFileName(window_.get(), qs(r.title), dir, qs(r.filter))
                          : QFileDialog::getOpenFileName(window_.get(), qs(r.title), dir, qs(r.filter));
    if (path.isEmpty()) return std::nullopt;
    return path.toStdString();
}

std::vector<std::string> QtHost::file_dialog_many(const FileDialogRequest& r) {
    // With a dropped file or a hook, this falls back to the single-file path, so at most one path
    // is returned.
    if (dropped_file_ || file_dialog_hook) {
        std::optional<std::string> one = file_dialog(r);
        if (!one) return {};
        return {*one};
    }
    release_held_input();
    if (shutdown_requested_) return {};
    const QStringList paths =
        QFileDialog::getOpenFileNames(window_.get(), qs(r.title), r.directory.empty() ? QString() : qs(r.directory),
                                      qs(r.filter));
    std::vector<std::string> out;
    for (const QString& p : paths) out.push_back(p.toStdString());
    return out;
}

namespace {

// A list dialog with the title repeated above the items (a window manager may
// not show it), OK and Cancel; `multi` lets several items be ticked.
struct ChoiceDialog {
    // The dialog lives on the caller's stack. The list and the other widgets are its children and
    // go with it.
    QDialog d;
    QListWidget* list;
    ChoiceDialog(QWidget* parent, const QString& title, const std::vector<std::string>& items, bool multi)
        : d(parent) {
        d.setWindowTitle(title);
        auto* layout = new QVBoxLayout(&d);
        auto* heading = new QLabel(title, &d);
        QFont f = heading->font();
        f.setBold(true);
        heading->setFont(f);
        layout->addWidget(heading);
        list = new QListWidget(&d);
        for (const std::string& i : items) {
            auto* item = new QListWidgetItem(qs(i), list);
            if (multi) {
                item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
                item->setCheckState(Qt::Unchecked);
            }
        }
        // The first row is made current, so OK without a click in choose_item returns 0.
        list->setCurrentRow(0);
        // The 48 pixels leave room for the check box and the frame beyond the widest item.
        list->setMinimumWidth(list->sizeHintForColumn(0) + 48);
        // Tall enough for up to 12 rows. For 20 items of 18 pixels each: 12*18+8 = 224.
        list->setMinimumHeight(std::min(int(items.size()), 12) * list->sizeHintForRow(0) + 8);
        layout->addWidget(list);
        auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &d);
        layout->addWidget(buttons);
        QObject::connect(buttons, &QDialogButtonBox::accepted, &d, &QDialog::accept);
        QObject::connect(buttons, &QDialogButtonBox::rejected, &d, &QDialog::reject);
        // A single choice is taken by a double click or Enter; in a list of
        // several, Space or a click on the box ticks an item and Enter is OK.
        if (!multi) QObject::connect(list, &QListWidget::itemActivated, &d, &QDialog::accept);
    }
};

}  // namespace

// -1 for shutdown, an empty list or cancel; otherwise the current row. The hook is consulted
// before the empty check.
int QtHost::choose_item(const std::string& title, const std::vector<std::string>& items) {
    release_held_input();
    if (choose_item_hook) return choose_item_hook(title, items);
    if (shutdown_requested_ || items.empty()) return -1;
    ChoiceDialog c(window_.get(), qs(title), items, false);
    if (exec_dialog(c.d) != QDialog::Accepted) return -1;
    return c.list->currentRow();
}

// Indices of the ticked items, in ascending order. OK with nothing ticked gives an empty result,
// the same as cancel.
std::vector<int> QtHost::choose_items(const std::string& title, const std::vector<std::string>& items) {
    release_held_input();
    if (choose_items_hook) return choose_items_hook(title, items);
    if (shutdown_requested_ || items.empty()) return {};
    ChoiceDialog c(window_.get(), qs(title), items, true);
    if (exec_dialog(c.d) != QDialog::Accepted) return {};
    std::vector<int> chosen;
    for (int i = 0; i < c.list->count(); ++i)
        if (c.list->item(i)->checkState() == Qt::Checked) chosen.push_back(i);
    return chosen;
}

// Every modal dialog of this host runs here. dialog_hook replaces exec, and during shutdown the
// dialog is rejected without being shown.
int QtHost::exec_dialog(QDialog& d) {
    release_held_input();
    if (dialog_hook) return dialog_hook(d);
    if (shutdown_requested_) return QDialog::Rejected;
    return d.exec();
}

void QtHost::set_title(const std::string& title) {
    if (!window_) return;
    QString t = qs(title);
    // A home label is appended in brackets: a title of "Talker" with label "B" gives "Talker [B]".
    if (!home_label.empty()) t += QStringLiteral(" [") + QString::fromStdString(home_label) + QStringLiteral("]");
    window_->setWindowTitle(t);
}

void QtHost::set_pointer_visible(bool visible) {
    // A blank cursor hides the pointer only over the screen widget.
    if (window_) window_->screen()->setCursor(visible ? Qt::ArrowCursor : Qt::BlankCursor);
}

// ---- posting ------------------------------------------------------------------------

void QtHost::post_pc_key(uint32_t code, bool signal) {
    // With `signal` false, no wake is sent and the key waits for the next wake or pump.
    if (!dev_) return;
    InputEvent e;
    e.kind = InputEvent::Kind::PcKey;
    e.code = code;
    dev_->input.push(e);
    if (signal) wake();
}

// Press and release are queued back to back, with the release marked by KEY_RELEASE, and then a
// single wake is sent.
void QtHost::post_device_button(int code) {
    if (!dev_) return;
    InputEvent e;
    e.kind = InputEvent::Kind::PostKey;
    e.code = static_cast<uint32_t>(code);
    dev_->input.push(e);
    e.code = static_cast<uint32_t>(code | KEY_RELEASE);
    dev_->input.push(e);
    wake();
}

// No wake is sent here; post_device_command follows the command with a key that does wake.
void QtHost::post_command(int id, int context_key) {
    if (!dev_) return;
    InputEvent e;
    e.kind = InputEvent::Kind::Command;
    e.code = static_cast<uint32_t>(id);
    e.key = context_key;
    dev_->input.push(e);
}

// Each of the posting methods below queues one event and then wakes the dispatcher.
void QtHost::post_move(int x, int y) {
    if (!dev_) return;
    InputEvent e;
    e.kind = InputEvent::Kind::Move;
    e.x = x;
    e.y = y;
    dev_->input.push(e);
    wake();
}

void QtHost::post_touch(int x, int y, bool pressed) {
    if (!dev_) return;
    InputEvent e;
    e.kind = InputEvent::Kind::Touch;
    e.x = x;
    e.y = y;
    e.pressed = pressed;
    dev_->input.push(e);
    wake();
}

void QtHost::post_right_click(int x, int y) {
    if (!dev_) return;
    InputEvent e;
    e.kind = InputEvent::Kind::RightClick;
    e.x = x;
    e.y = y;
    dev_->input.push(e);
    wake();
}

void QtHost::post_icon_command(int id, int x, int y) {
    if (!dev_) return;
    InputEvent e;
    e.kind = InputEvent::Kind::IconCommand;
    e.code = static_cast<uint32_t>(id);
    e.x = x;
    e.y = y;
    dev_->input.push(e);
    wake();
}

// The command is queued before the run key, so it is already in the queue when the device reads
// that key.
void QtHost::post_device_command(int id) {
    post_command(id);
    post_pc_key(PC_CMD_RUN_COMMAND, true);
}

// False for a null image or when there is no clipboard.
bool QtHost::copy_image(const QImage& image) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard || image.isNull()) return false;
    clipboard->setImage(image);
    return true;
}

void QtHost::context_menu(int key, int x, int y) {
    if (window_) window_->context_menu(key, QPoint(x, y));
}

// The flag is set first, so any dialog opened afterwards returns its cancel answer. At most 16
// nested modal dialogs are rejected; the loop ends at the first one that is absent or hidden.
void QtHost::request_shutdown() {
    shutdown_requested_ = true;
    // A modal dialog open in a device wait is cancelled so that the wait goes
    // on and reaches the shutdown.
    for (int i = 0; i < 16; ++i) {
        auto* modal = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!modal || !modal->isVisible()) break;
        modal->reject();
    }
    post_quit();
}

// Queued before a dialog opens, so that keys or touches pressed beforehand are released in the
// device rather than staying held while the dialog takes the input.
void QtHost::release_held_input() {
    if (!dev_) return;
    InputEvent e;
    e.kind = InputEvent::Kind::ReleaseAll;
    dev_->input.push(e);
    wake();
}

// The device ends its loop when it reads this event; the wake makes a blocked pump return.
void QtHost::post_quit() {
    if (!dev_) return;
    InputEvent e;
    e.kind = InputEvent::Kind::Quit;
    dev_->input.push(e);
    wake();
}

}  // namespace lt
