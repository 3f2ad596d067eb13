// The PC tools of the shell: start-up of the PC side, the PC command
// dispatcher, e-mail of files as ZIP archives, the screen capture, the word
// processor and graphics program, help, the sibling programs and the Welcome
// and Preferences dialogs.
#pragma once

#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "host/preferences.h"

namespace lt {

class Device;
class QtHost;

class PcTools {
public:
    PcTools(QtHost& host, Registry& registry);

    void attach(Device* dev) { dev_ = dev; }
    Preferences& prefs() { return prefs_; }

    // Self-registration in the registry store (before the window exists).
    // False when the shared list of programs cannot be written.
    bool register_program(const std::string& program_path);

    // Once, when the device main loop has started: the PC menu in the current
    // language, the e-mail check, the sibling programs, the user-key items, the
    // welcome dialog when "ShowTips" is set, the window title.
    void host_init();

    // The dispatcher. From the window (a menu, an accelerator) LastPcCommand is
    // posted to the device; from the device loop it is set directly.
    void pc_command(int id, bool from_device);
    // Whether a command acts on the device (the window posts those to the
    // device loop) rather than only on the PC side.
    bool runs_on_device(int id) const;

    // ---- e-mail ------------------------------------------------------------------
    bool mail_available() const { return mail_available_; }
    // Checks for the mail program; false when there is none.
    bool check_mail();
    // E-mails a file of a kind (32716 MTI, 32721 BMP, 32736 RTF); an empty path
    // asks for the file. True when the mail program was started.
    bool email_file(int kind, const std::string& path);

    // ---- screen capture -------------------------------------------------------------
    // Writes "BMP\SCREENDUMP.BMP" and remembers it; returns its path, or
    // nothing (after the message) on failure.
    std::optional<std::string> screen_capture();
    // The capture, then the picture shown in the graphics program.
    void screen_capture_command();

    // ---- external programs -------------------------------------------------------------
    std::string word_processor_find(bool ask);
    bool word_processor_choose();
    std::string graphics_program_find(bool ask);
    bool graphics_program_choose();
    // Starts the word processor with a file (empty: with no file).
    bool start_word_processor(const std::string& file);
    // Opens the first of the help files that exists with the desktop's viewer.
    bool open_help();

    // ---- siblings -------------------------------------------------------------------
    const std::vector<Sibling>& siblings() const { return siblings_; }
    bool sibling_present(int fixed) const { return fixed_present_[fixed]; }
    void load_siblings();
    void go_to_sibling(int id);

    // ---- dialogs -------------------------------------------------------------------
    void welcome_dialog();
    void preferences_dialog();
    void about_dialog();

    // The wide-screen setting chosen in the Preferences dialog; it takes effect
    // at the next start, so it is handed to the settings only at shutdown.
    std::optional<int> pending_wide_screen;
    // At the orderly shutdown: store the pending wide-screen choice.
    void on_shutdown();

    // The window title: product, area label, area name, version.
    std::string title() const;

    // Starts a program without waiting for it; false when it cannot start.
    // Tests replace it so that nothing is launched.
    std::function<bool(const std::string& program, const std::vector<std::string>& args, const std::string& dir)>
        runner;
    // Finds a program on the PATH (empty when absent); tests replace it.
    std::function<std::string(const std::string& name)> find_program;
    // Starts a desktop helper (the picture viewer, the mail program) and calls
    // `finished` with its exit code (-1 when it could not start) once it ends;
    // false when it could not start. Tests replace it.
    std::function<bool(const std::string& program, const std::vector<std::string>& args,
                       std::function<void(int exit_code)> finished)>
        helper_runner;
    // Opens a folder on the desktop (tests replace it).
    std::function<void(const std::string& dir)> open_folder;
    // Runs a helper for `what` (a text id: "show the screen capture") on `file`; when it
    // cannot start or ends with an error the user is told what failed, where
    // the file is, and may open its folder.
    bool run_helper(const std::string& program, const std::vector<std::string>& args, int what,
                    const std::string& file);

private:
    std::string text(int n) const;
    std::string choose_program(const std::string& ext, const std::string& current);
    std::string program_find(const std::string& ext, bool ask, int default_question, int none_question);
    bool run(const std::string& program, const std::vector<std::string>& args, const std::string& dir = {});
    void message(const std::string& text, const std::string& title = {});

    QtHost& host_;
    Device* dev_ = nullptr;
    Preferences prefs_;
    bool mail_available_ = false;
    std::vector<Sibling> siblings_;
    bool fixed_present_[2] = {false, false};
};

// Fills the placeholders of a device text (%s, %d, %ld, %lu; %% is a
// percent sign) with the given texts in order, without handing the text to
// printf. Placeholders beyond the arguments become empty.
std::string format_text(const char* format, std::initializer_list<std::string> args);

}  // namespace lt
