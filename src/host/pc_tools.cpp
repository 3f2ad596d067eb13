/*
 * Carries out the PC-side commands of the shell on behalf of a QtHost and an attached Device.
 * Settings come from Preferences, and each dialog goes through the host. Command ids arrive at
 * pc_command, which hands them to the routines for e-mail, screen capture, the word processor,
 * help, siblings and dialogs. Outside programs are started only through the replaceable runner,
 * find_program, helper_runner and open_folder members, which the constructor sets to Qt defaults.
 * Most routines do nothing or return false until attach has given a device, because every
 * user-facing text comes from the device.
 */
#include "host/pc_tools.h"

#include <QCoreApplication>
#include <algorithm>
#include <QDir>
#include <QGuiApplication>
#include <QPixmap>
#include <QDesktopServices>
#include <QProcess>
#include <QUrl>
#include <QStandardPaths>
#include <fstream>
#include <system_error>

#include "core/device.h"
#include "core/keys.h"
#include "core/text_ids.h"
#include "core/texts.h"
#include "reports/document.h"
#include "dbase/vocab_files.h"
#include "host/bmp_writer.h"
#include "host/commands.h"
#include "host/dialogs.h"
#include "host/main_window.h"
#include "host/qt_host.h"
#include "host/zip_writer.h"

namespace fs = std::filesystem;

namespace lt {

using namespace cmd;

namespace {

// The desktop's way of opening a file with its default application.
constexpr const char* kOpener = "xdg-open";
// Found on the PATH by check_mail; e-mail is offered only when it exists.
constexpr const char* kMailer = "xdg-email";

// Both spellings of an extension pattern: the file system tells case apart.
std::string pattern(const std::string& lower) {
    // Builds the upper-case copy byte by byte, going through unsigned char so that high bytes stay
    // valid input to toupper.
    std::string upper = lower;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // For example, "*.rtf" gives "*.rtf *.RTF", while a pattern with no letters comes back
    // unchanged.
    return upper == lower ? lower : lower + " " + upper;
}

std::string replace_all(std::string s, const std::string& from, const std::string& to) {
    // The search resumes just after the inserted text, so a replacement that contains `from` is
    // not searched again.
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
    return s;
}

}  // namespace

std::string format_text(const char* format, std::initializer_list<std::string> args) {
    // Fills the placeholders from the arguments in order, with no printf-style formatting
    // involved.
    return fill_text(format, args);
}

PcTools::PcTools(QtHost& host, Registry& registry) : host_(host), prefs_(registry) {
    // The default starts the program detached in `dir`, without waiting for it.
    runner = [](const std::string& program, const std::vector<std::string>& args, const std::string& dir) {
        QStringList a;
        for (const std::string& s : args) a << QString::fromStdString(s);
        return QProcess::startDetached(QString::fromStdString(program), a, QString::fromStdString(dir));
    };
    find_program = [](const std::string& name) {
        return QStandardPaths::findExecutable(QString::fromStdString(name)).toStdString();
    };
    helper_runner = [](const std::string& program, const std::vector<std::string>& args,
                       std::function<void(int)> finished) {
        QStringList a;
        for (const std::string& s : args) a << QString::fromStdString(s);
        // The process is not parented; it deletes itself through deleteLater once finished has
        // been reported.
        auto* p = new QProcess();
        // The helper's output goes straight to this program's own stdout and stderr.
        p->setProcessChannelMode(QProcess::ForwardedChannels);
        QObject::connect(p, &QProcess::finished, p, [p, finished](int code, QProcess::ExitStatus status) {
            // A crash is reported as -1, the same code as a failed start, so run_helper treats it
            // as "could not start".
            finished(status == QProcess::NormalExit ? code : -1);
            p->deleteLater();
        });
        p->start(QString::fromStdString(program), a);
        // Waits up to 3000 ms for the start; on failure the process is deleted here and `finished`
        // is never called, so the caller must report that case itself.
        if (!p->waitForStarted(3000)) {
            delete p;
            return false;
        }
        return true;
    };
    open_folder = [](const std::string& dir) {
        QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(dir)));
    };
}

bool PcTools::run_helper(const std::string& program, const std::vector<std::string>& args, int what,
                         const std::string& file) {
    // Captures by value because it may run later from the helper's finished callback, after this
    // call has returned.
    auto failed = [this, program, what, file](int code) {
        // Picks the reason: no program at all, a failed start (code below 0), or the exit code.
        // For example, code 2 fills _HLPERR2466 with the program and "2".
        const std::string why = program.empty() ? this->text(_HLPNONE2464)
                                : code < 0      ? fill_text(this->text(_HLPNOST2465).c_str(), {program})
                                                : fill_text(this->text(_HLPERR2466).c_str(), {program, std::to_string(code)});
        const std::string text = fill_text(this->text(_HLPFAIL2463).c_str(), {this->text(what), why, file});
        // A Yes answer opens the folder that holds `file`, so the user can handle the file by
        // hand.
        if (host_.message_box(this->text(_PRODNM849), text, MsgButtons::YesNo) == MsgResult::Yes && open_folder)
            open_folder(fs::path(file).parent_path().string());
    };
    // True means only that the helper started; a non-zero exit later still brings up the failure
    // message through the callback.
    if (program.empty() || !helper_runner ||
        !helper_runner(program, args, [failed](int code) {
            if (code != 0) failed(code);
        })) {
        failed(-1);
        return false;
    }
    return true;
}

// Empty text until a device is attached.
std::string PcTools::text(int n) const { return dev_ ? dev_->txt(n) : std::string(); }

void PcTools::message(const std::string& text, const std::string& title) {
    // With no title given, the product name is used.
    host_.message_box(title.empty() ? this->text(_PRODNM849) : title, text, MsgButtons::Ok);
}

bool PcTools::run(const std::string& program, const std::vector<std::string>& args, const std::string& dir) {
    // False when there is no program to start or when no runner is set.
    return !program.empty() && runner && runner(program, args, dir);
}

bool PcTools::register_program(const std::string& program_path) { return prefs_.register_self(program_path); }

// ---- start-up ------------------------------------------------------------------------

void PcTools::load_siblings() { siblings_ = prefs_.siblings(fixed_present_); }

bool PcTools::check_mail() {
    // Stores the result so that mail_available() can answer without searching again.
    mail_available_ = find_program && !find_program(kMailer).empty();
    return mail_available_;
}

void PcTools::host_init() {
    // Siblings load first because the menu built below includes their "Go to" entries.
    load_siblings();
    const bool mail = check_mail();
    MainWindow* w = host_.window();
    // The menu comes in the current language with the "Go to" entries (it
    // stays off on a screen too small for it; F4 brings it).
    if (w && w->has_menu()) w->build_menu();
    // The device text names another mail component; that name is swapped for the program this host
    // looks for.
    if (!mail) message(replace_all(text(_NOMAPI856), "MAPI32.DLL", kMailer));
    if (w) {
        w->fill_user_key_items();
        w->update_menu_states();
    }
    // pref_get also writes the default value on first use.
    if (prefs_.pref_get("ShowTips")) welcome_dialog();
    // The title is set last, once the device state it reads is in place.
    host_.set_title(title());
}

std::string PcTools::title() const {
    // With no device, only the product name.
    if (!dev_) return key_leaf(PRODUCT_KEY);
    // The area label is a device text filled with the area number.
    const std::string area = format_text(dev_->txt(_OVER52), {std::to_string(int(dev_->globals.Area))});
    std::string name = dev_->files ? std::string(dev_->files->area_name) : std::string();
    // When no area name is stored, the label stands in, so it appears twice.
    if (name.empty()) name = area;
    return key_leaf(PRODUCT_KEY) + ", " + area + " - " + name + " - " + VERSION_STRING;
}

void PcTools::on_shutdown() {
    // The Preferences choice is stored only here, so a change made in the dialog takes effect at
    // the next start.
    if (dev_ && pending_wide_screen) dev_->globals.WideScreen.Set(*pending_wide_screen);
}

// ---- the dispatcher ----------------------------------------------------------------------

bool PcTools::runs_on_device(int id) const {
    // Commands that act only on the PC side; everything else goes to the device loop.
    switch (id) {
        case NEW: case OPEN: case SCREEN_CAPTURE: case EMAIL_MTI: case EMAIL_BMP: case EMAIL_RTF:
        case WELCOME: case HELP: case PREFERENCES:
        case VOCABULARY_VIEW:  // shows or hides the view over the screen
            return false;
        // Siblings only start another program, so they stay on the PC side too.
        default: return !is_sibling(id);
    }
}

void PcTools::pc_command(int id, bool from_device) {
    // Does nothing without a device, not even the posting.
    if (!dev_) return;
    // Whichever side the command came from, the other side learns of it: the device loop sees
    // LastPcCommand, and a command from the window is posted to the device.
    if (from_device) dev_->LastPcCommand = id;
    else host_.post_command(id);
    MainWindow* w = host_.window();
    // Read once, before the command runs, to decide whether the icon browser may open.
    const bool menu = dev_->seams.menu_open && dev_->seams.menu_open();
    switch (id) {
        case NEW: start_word_processor({}); break;
        case OPEN: {
            FileDialogRequest r;
            r.title = text(_COPEN780);
            // The pairs are separated by ";;" as the Qt file dialog expects. Each text is shown
            // with its extension patterns in both cases.
            r.filter = text(_RTFFILE872) + " (" + pattern("*.rtf") + ");;" + text(_TXTFILES750) + " (" +
                       pattern("*.txt") + ");;" + text(_RTFNOOB873) + " (" + pattern("*.rtf") + ");;" +
                       text(_TEXTIZ874) + " (" + pattern("*.txt") + ")";
            r.directory = prefs_.mydocs_get();
            const auto file = host_.file_dialog(r);
            if (!file) break;
            // Remembers the folder so that the next Open starts there.
            prefs_.mydocs_set(fs::path(*file).parent_path().string());
            start_word_processor(*file);
            break;
        }
        case SCREEN_CAPTURE: screen_capture_command(); break;
        case EMAIL_MTI:
        case EMAIL_BMP:
        case EMAIL_RTF: email_file(id, {}); break;
        case BROWSE_ICONS:
            // The icon browser does not open while a device menu is open.
            if (menu) break;
            if (w) w->close_view_if_active();
            if (dev_->seams.open_icon_browser) dev_->seams.open_icon_browser();
            break;
        case WELCOME: welcome_dialog(); break;
        case HELP: open_help(); break;
        case PREFERENCES: preferences_dialog(); break;
        default:
            if (is_sibling(id)) {
                go_to_sibling(id);
            } else if (w && w->view_hooks.command) {
                // The vocabulary view, its listings and Write with Icons.
                w->view_hooks.command(id);
            }
            break;
    }
    // Checked again after the command, since the command itself may have opened or closed a menu;
    // the menu states are left alone while a menu is open.
    if (w && !(dev_->seams.menu_open && dev_->seams.menu_open())) w->update_menu_states();
}

// ---- e-mail ------------------------------------------------------------------------------

bool PcTools::email_file(int kind, const std::string& path_in) {
    // Everything below needs the device for its texts and paths.
    if (!dev_) return false;
    std::string path = path_in;
    // With no path given, the user picks the file in a dialog whose filter matches the kind. MTI
    // and RTF allow only their own extension, while BMP also allows all files.
    if (path.empty()) {
        FileDialogRequest r;
        r.title = text(_SELMAIL879);
        std::string first;
        switch (kind) {
            case EMAIL_MTI:
                first = pattern("*.mti");
                r.filter = text(_MTIFILES170) + " (" + first + ")";
                break;
            case EMAIL_BMP:
                first = pattern("*.bmp");
                r.filter = text(_BMPFILE871) + " (" + first + ");;" + text(_ALLFILES171) + " (*)";
                break;
            default:
                first = pattern("*.rtf");
                r.filter = text(_VOCFILE878) + " (" + first + ")";
                break;
        }
        const std::string remembered = prefs_.recent_get(kind);
        // The last file of this kind is preselected; otherwise the dialog opens in the device home
        // folder.
        if (!remembered.empty()) {
            r.directory = fs::path(remembered).parent_path().string();
            r.file_name = fs::path(remembered).filename().string();
        } else {
            r.directory = dev_->paths.home().string();
        }
        const auto chosen = host_.file_dialog(r);
        if (!chosen) return false;
        path = *chosen;
    }
    // Checked again at send time, since the mail program may have gone since start-up; the menu is
    // then refreshed to show that mail is off.
    if (!check_mail()) {
        message(replace_all(text(_NOMAPI856), "MAPI32.DLL", kMailer));
        if (host_.window()) host_.window()->update_menu_states();
        return false;
    }
    // The file is sent as a ZIP archive whose path email_archive_path derives from the device home
    // and the file.
    const fs::path archive = email_archive_path(dev_->paths.home(), path);
    switch (write_zip(archive, {fs::path(path)})) {
        case ZipResult::Ok: break;
        case ZipResult::CannotWrite:
            // A write failure names the archive; any other failure names the source file.
            message(format_text(text(_FILEERR172).c_str(), {archive.string()}));
            return false;
        default:
            message(format_text(text(_FILEERR172).c_str(), {path}));
            return false;
    }
    // Success here means the mail program started with the archive attached, not that a mail was
    // sent.
    return run_helper(find_program(kMailer), {"--attach", archive.string()}, _HLPMAIL2485,
                      archive.string());
}

// ---- screen capture ----------------------------------------------------------------------------

std::optional<std::string> PcTools::screen_capture() {
    // The path is a device path with backslashes, which map_for_write turns into a file for
    // writing; an empty result counts as failure.
    if (!dev_) return std::nullopt;
    const fs::path file = dev_->paths.map_for_write("BMP\\SCREENDUMP.BMP");
    // Let waiting paints through so the device screen is fully drawn.
    if (QCoreApplication::instance()) QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    bool ok = false;
    if (!file.empty() && host_.screen_widget()) {
        // The device's own pixels, whatever the window's scale.
        QImage img;
        // Uses the device's own frame when the seam is there; otherwise a grab of the screen
        // widget.
        if (dev_->seams.with_screen)
            dev_->seams.with_screen([&](const QImage& screen) { img = screen.convertToFormat(QImage::Format_RGB32); });
        if (img.isNull()) img = host_.screen_widget()->grab().toImage();
        // The picture is always client_width wide and 480 high. An image of another size is
        // stretched with a fast transform to this size, ignoring the aspect ratio.
        const QSize size(host_.client_width(), 480);
        if (img.size() != size) img = img.scaled(size, Qt::IgnoreAspectRatio, Qt::FastTransformation);
        // The resolution written into the BMP depends on whether the host runs wide.
        ok = write_bmp(file, img, host_.wide() ? BMP_PPM_WIDE : BMP_PPM_NORMAL);
    }
    if (!ok) {
        message(text(_BMPERR857));
        return std::nullopt;
    }
    // Recorded as the recent BMP, so that e-mailing a BMP offers this capture first.
    prefs_.recent_set(file.string(), RECENT_BMP);
    return file.string();
}

void PcTools::screen_capture_command() {
    const auto file = screen_capture();
    if (!file) return;
    // May ask the user, and may store the answer.
    const std::string program = graphics_program_find(true);
    if (program.empty()) {
        message(text(_NOGRAF858));
        return;
    }
    // The helper gets the capture as its only argument.
    run_helper(program, {*file}, _HLPSHOT2486, *file);
}

// ---- external programs ------------------------------------------------------------------------

std::string PcTools::choose_program(const std::string& ext, const std::string& current) {
    FileDialogRequest r;
    // The title depends on the extension: the word-processor text for ".RTF", the graphics text
    // for any other.
    r.title = text(ext == ".RTF" ? _PRSETWP907 : _PRSETGR906);
    // Removes the '&' accelerator marks that the text carries for menu use.
    r.title.erase(std::remove(r.title.begin(), r.title.end(), '&'), r.title.end());
    r.filter = text(_PROGS870) + " (*)";
    if (!current.empty()) {
        r.directory = fs::path(current).parent_path().string();
        r.file_name = fs::path(current).filename().string();
    }
    const auto chosen = host_.file_dialog(r);
    if (!chosen) return {};
    // Stored only when it differs from the current choice; program_set adds its " ^ext" suffix to
    // the stored value.
    if (*chosen != current) prefs_.program_set(ext, *chosen);
    return *chosen;
}

// A stored program always wins. Otherwise the desktop opener is the fallback, and `ask` decides
// whether the user may override it.
std::string PcTools::program_find(const std::string& ext, bool ask, int default_question, int none_question) {
    const std::string stored = prefs_.program_get(ext);
    if (!stored.empty()) return stored;
    const std::string found = find_program ? find_program(kOpener) : std::string();
    // Without asking, the opener is returned, or an empty string when there is none.
    if (!ask) return found;
    if (!found.empty()) {
        std::string q = format_text(text(default_question).c_str(), {kOpener});
        // The question text may name another default program; that name is replaced with the
        // opener.
        q = replace_all(q, "MS Paint", kOpener);
        if (host_.message_box(text(_PRODNM849), q, MsgButtons::YesNo) == MsgResult::Yes) {
            const std::string chosen = choose_program(ext, {});
            if (!chosen.empty()) return chosen;
            // If the user cancels the dialog, the opener is used this time but not stored.
            return found;
        }
        // Answering No stores the opener for this extension, so program_get finds it and the
        // question is not asked again.
        prefs_.program_set(ext, found);
        return found;
    }
    if (host_.message_box(text(_PRODNM849), text(none_question), MsgButtons::YesNo) == MsgResult::Yes)
        return choose_program(ext, {});
    return {};
}

std::string PcTools::word_processor_find(bool ask) { return program_find(".RTF", ask, _WPDEFQ860, _WPNONEQ861); }

std::string PcTools::graphics_program_find(bool ask) { return program_find(".BMP", ask, _GRDEFQ864, _GRNONEQ865); }

bool PcTools::word_processor_choose() { return !choose_program(".RTF", prefs_.program_get(".RTF")).empty(); }

bool PcTools::graphics_program_choose() { return !choose_program(".BMP", prefs_.program_get(".BMP")).empty(); }

bool PcTools::start_word_processor(const std::string& file) {
    std::string program = prefs_.program_get(".RTF");
    // The opener stands in only when there is a file to open; it is not used to start an empty
    // word processor.
    if (program.empty() && !file.empty()) program = find_program ? find_program(kOpener) : std::string();
    if (program.empty()) {
        // Nothing to start the word processor with: offer to choose one.
        if (host_.message_box(text(_PRODNM849), text(_WPNONEQ861), MsgButtons::YesNo) == MsgResult::Yes)
            program = choose_program(".RTF", {});
        if (program.empty()) {
            message(text(_WPNONE862));
            return false;
        }
    }
    std::vector<std::string> args;
    // No argument when there is no file.
    if (!file.empty()) args.push_back(file);
    if (!run(program, args)) {
        message(text(_WPOPEN863));
        return false;
    }
    return true;
}

bool PcTools::open_help() {
    if (!dev_) return false;
    // The device's manual in the device language, shown in the document view
    // (marker lines out, with its Find and Save).
    const bool spanish = dev_->texts && dev_->texts->language() == LANG_SPANISH;
    // Spanish devices look for their own manual first and fall back to the general one.
    std::string file = dev_->paths.map(spanish ? "HELP\\SPMANUAL.TXT" : "HELP\\MANUAL.TXT").string();
    std::ifstream in(file, std::ios::binary);
    if (!in && spanish) in.open(dev_->paths.map("HELP\\MANUAL.TXT"), std::ios::binary);
    if (!in) {
        // No device manual: a help document of another form, else the keys of
        // the window, which always hold.
        static constexpr const char* kFiles[] = {"Help\\KORVO.pdf", "Help\\KORVO.doc", "Help\\KORVO.htm"};
        // The first help file that exists is opened with the desktop opener; the later ones are
        // not tried.
        for (const char* f : kFiles) {
            if (!dev_->paths.exists(f)) continue;
            const std::string found = dev_->paths.map(f).string();
            const std::string viewer = find_program ? find_program(kOpener) : std::string();
            return run_helper(viewer, {found}, _HLPMAN2487, found);
        }
        // The last resort is a message with the window's keys, titled by the Help menu text
        // without its '&' marks.
        message(text(_KEYSHLP2462), replace_all(text(_MHELP771), "&", ""));
        return true;
    }
    Document doc;
    doc.read_only = true;
    for (std::string line; std::getline(in, line);) {
        // Handles CRLF files read in binary mode.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // A line with both '{' and '}' counts as a marker line and is left out.
        if (line.find('{') != std::string::npos && line.find('}') != std::string::npos) continue;
        // The first kept line also becomes the document title.
        if (doc.title.empty()) doc.title = line;
        doc.text(line + "\n");
    }
    return host_.show_document(doc, HELP);
}

// ---- siblings -----------------------------------------------------------------------------

void PcTools::go_to_sibling(int id) {
    // An id that matches no sibling is ignored.
    for (const Sibling& s : siblings_) {
        if (s.id != id) continue;
        const std::string location = prefs_.install_location(s.key);
        if (location.empty()) {
            message(format_text(text(_NOTAVL758).c_str(), {key_leaf(s.key)}));
            return;
        }
        // The program is started in its install folder, joined with its stored program name.
        const std::string program = (fs::path(location) / prefs_.install_program_name(s.key)).string();
        run(program, {}, location);  // a failed start is not reported
        return;
    }
}

// ---- dialogs -------------------------------------------------------------------------------

void PcTools::about_dialog() {
    if (!dev_) return;
    AboutDialog d(*dev_, host_.window());
    host_.exec_dialog(d);
}

void PcTools::welcome_dialog() {
    if (!dev_) return;
    const bool show = prefs_.pref_get("ShowTips");
    // The dialog is told whether the document views are available, judged by whether the window
    // has a view command hook.
    const bool reports = host_.window() && static_cast<bool>(host_.window()->view_hooks.command);
    WelcomeDialog d(*dev_, show, reports, host_.window());
    // The preference is toggled only when the user changed the box and accepted.
    if (host_.exec_dialog(d) == QDialog::Accepted && d.show_tips() != show) prefs_.pref_toggle("ShowTips");
}

void PcTools::preferences_dialog() {
    if (!dev_) return;
    // A choice still waiting for shutdown counts as the current one, so reopening the dialog shows
    // it.
    const bool wide = pending_wide_screen ? *pending_wide_screen != 0 : dev_->globals.WideScreen != 0;
    PreferencesDialog d(*dev_, *this, wide, dev_->keys->us_keyboard, host_.window());
    if (host_.exec_dialog(d) != QDialog::Accepted) return;
    bool now = wide;
    // When apply returns true, the new value waits in pending_wide_screen and the user is told it
    // applies at the next start.
    if (d.apply(&now)) {
        pending_wide_screen = now ? 1 : 0;
        message(text(_PRWIDEN908));
    }
}

}  // namespace lt
