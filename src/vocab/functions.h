// Key functions: the numbered commands carried inside messages. run_function
// carries one out by calling the subsystem that owns the action; this module
// also holds the keyboard state that characters pass through (one-shot SHIFT
// and CTRL, CAPS-LOCK), the function names, and the key context commands of
// the PC's key menu (Setup, Cut, Copy, Paste, Undo Last Paste) with their key
// clipboard.
#pragma once

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "core/command_ids.h"
#include "core/function_ids.h"
#include "dbase/chain_image.h"

namespace lt {

class Device;

// Key context commands (ids of the PC's key menu).
constexpr int KC_SETUP = cmd::KEY_SETUP;
constexpr int KC_CUT = cmd::KEY_CUT;
constexpr int KC_COPY = cmd::KEY_COPY;
constexpr int KC_PASTE = cmd::KEY_PASTE;
constexpr int KC_UNDO_PASTE = cmd::KEY_UNDO_PASTE;

// Where a key's contents live.
enum class KeyKind : int {
    None = 0,
    IconKey = 1,    // an icon-keyboard key with contents of its own (keys file)
    Sequence = 2,   // an icon sequence (Semacode area)
    Activity = 3,   // an activity key (Activity area)
    Page = 4,       // a page location (Page area)
};

// A key's whole record, as the clipboard keeps it.
struct KeyRecord {
    std::vector<uint8_t> message;
    char icon[ICON_BUF] = {};
    char label[LABEL_BUF] = {};
    int colour = 0;
    bool rgb_colour = false;        // colour is a key-layout colour, not a database colour number
    int flag = 0;                   // the record flag: a recorded message belongs to it
    std::vector<uint8_t> recording; // the recorded message's file, when it could be read
    bool exists = false;            // a record was there (undo: delete instead of restore)
};

struct KeyAddress {
    KeyKind kind = KeyKind::None;
    uint8_t bytes[DB_MAX_ICONS + 1] = {};  // Sequence: length, icons; Activity: lo, hi, frame, index;
                                           // Page: lo, hi, code; IconKey: the layout code
    int length = 0;
    int area = 0;                           // the user area it belongs to
};

// Shows the toolbox page. A device whose toolbox has not been loaded has no
// page 3: the error beep then says the tools are not there, and nothing moves.
bool go_to_toolbox(Device& dev);

class KeyFunctions {
public:
    explicit KeyFunctions(Device& dev);
    ~KeyFunctions();
    KeyFunctions(const KeyFunctions&) = delete;
    KeyFunctions& operator=(const KeyFunctions&) = delete;

    // Runs one function with the selection's parameters and text argument
    // (dev.loop->sel). flag 1: the call comes from a selection. Returns the
    // number of the function that ran last (a function may run another), or 0
    // when the toolbox files restrict it (the fonts module keeps that list).
    int run_function(int number, int flag);

    // The name of a function in a language (0..8); "UNKNOWN" when missing.
    static const char* function_name(int number, int language);

    // ---- keyboard state ------------------------------------------------------------
    // A character passed through SHIFT, CAPS-LOCK and CTRL; -1 when CTRL
    // refuses it (error beep).
    int map_char(int ch);
    bool shift() const { return shift_; }
    bool ctrl() const { return ctrl_; }
    void set_shift(bool on) { shift_ = on; }
    void set_ctrl(bool on) { ctrl_ = on; }

    // ---- key context commands ------------------------------------------------------
    // Runs a command of the key menu on context_key (then forgotten).
    void key_context_command(int command);
    // The key under the pointer when the key menu opened (the host sets it);
    // -1: the command asks for a key first.
    int context_key = -1;

    // Resolves a key code (as the pointer gives it) to the place its contents
    // live; KeyKind::None (nothing beeped) when there is none to copy or paste.
    KeyAddress resolve_key(int code, bool for_paste);
    bool read_key(const KeyAddress& a, KeyRecord& out);
    // Writes a record to a key (an empty message and no flag clears it).
    // Returns false (after the error beep and notice) when it cannot.
    bool write_key(const KeyAddress& a, const KeyRecord& r);

    struct Clipboard {
        KeyAddress source;
        KeyRecord record;
        std::string linked_name;  // page or activity named by the message (SET-PAGE, SET-ACTIVITY)
        bool linked_page = false;
        bool full = false;
    };
    const Clipboard& clipboard() const { return clipboard_; }
    bool copy_key(int code);
    bool cut_key(int code);
    bool paste_key(int code);
    bool undo_paste();

    // ---- hooks ---------------------------------------------------------------------------
    // Each unset hook makes its functions sound the error beep unless noted
    // otherwise.
    struct Hooks {
        // Device menus (menu engine): OUTPUT-MENU, ACCESS-METHOD-MENU,
        // SPEECH-MENU, FEEDBACK-MENU, REVIEW-VOCAB-MENU, MAINT-MENU,
        // AUDITORY-PROMPT-MENU, SETTINGS-MENU, DYNAMIC-ACTIVITY-MENU,
        // MP3-PLAYER-MENU, and the page and activity editing screens
        // CREATE-PAGE, MODIFY-PAGE, PAGE-MENU, DELETE-PAGE, SWAP-PAGE-KEYS,
        // MODIFY-ACTIVITY, CREATE-ACTIVITY. Given the function number.
        std::function<void(int function)> open_menu;
        // Memory transfer: the transfer menu.
        std::function<void()> transfer_menu;
        // Storing icon-sequence messages: STORE-CORE (edit 0), EDIT-CORE (edit 1),
        // and setting up a key (-1: the key chosen next).
        std::function<void(int edit)> store_core;
        std::function<void(int code)> setup_key;
        // A notice on the device screen (on = false removes it) and a yes/no
        // question. Unset: the host's message box.
        std::function<void(const char* text, bool on)> notice;
        std::function<bool(const std::string& text)> ask_yes_no;
    } hooks;

    int last_function() const { return last_function_; }

    // A notice for a moment (the blocked-function notice, clipboard notices).
    void show_notice(const char* text);
    // The key the user picks next after a prompt; -1 when Tools or a PC key
    // (Esc) gives up.
    int pick_key(const char* prompt);

private:
    void run_one(int number, int flag);
    void unavailable();
    void help();
    void random_choice(const char* name);
    void roll_dice(int count);
    void skip_marked_text(int marker, bool to_output_file);
    void edit_window(int number);
    void set_theme(int icons);
    void change_language(int language);
    bool ask(const std::string& text);
    int random_below(int n);
    // The recorded message's file of a key (empty for an icon key).
    std::string recording_path(const KeyAddress& a) const;
    bool read_recording(const KeyAddress& a, std::vector<uint8_t>& out);
    void write_recording(const KeyAddress& a, const std::vector<uint8_t>& bytes);
    void redraw_key(const KeyAddress& a);

    Device& dev_;
    bool shift_ = false;
    bool ctrl_ = false;
    int last_function_ = 0;
    std::mt19937 rng_;
    bool picking_ = false;

    Clipboard clipboard_;
    struct Undo {
        KeyAddress target;
        KeyRecord previous;
        bool valid = false;
    } undo_;
};

}  // namespace lt
