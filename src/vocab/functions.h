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

#include "dbase/chain_image.h"

namespace lt {

class Device;

// Function numbers used by name in the device code.
enum FunctionNumber : int {
    FN_OUTPUT_MENU = 5,
    FN_RANDOM_CHOICE = 6,
    FN_ACCESS_METHOD_MENU = 7,
    FN_ROLL_DICE = 8,
    FN_SPEECH_MENU = 10,
    FN_FEEDBACK_MENU = 11,
    FN_REVIEW_VOCAB_MENU = 12,
    FN_TRANSFER_MEMORY_MENU = 14,
    FN_SWAP_CORE_KEYS = 15,
    FN_LAM_MARKER = 16,
    FN_ASSIGN_CORE_KEYS = 18,
    FN_SWAP_PAGE_KEYS = 19,
    FN_USER_AREA_MENU = 20,
    FN_MAINT_MENU = 21,
    FN_HELP = 22,
    FN_AUDITORY_PROMPT_MENU = 24,
    FN_WAIT_ANY_KEY = 28,
    FN_ONLINE_MANUAL = 30,
    FN_EAR_VOLUME_DOWN = 33,
    FN_EAR_VOLUME_UP = 34,
    FN_SPEAKER_VOLUME_DOWN = 35,
    FN_SPEAKER_VOLUME_UP = 36,
    FN_AUDITORY_PROMPTS_ON = 37,
    FN_AUDITORY_PROMPTS_OFF = 38,
    FN_AUDITORY_PROMPTS_ON_OFF = 39,
    FN_SPEECH_ON = 40,
    FN_SPEECH_OFF = 41,
    FN_CHOOSE_ACTIVITY = 43,
    FN_MORE_ITEMS = 44,
    FN_OK = 45,
    FN_BACKLIGHT_UP = 47,
    FN_BACKLIGHT_DOWN = 48,
    FN_CREATE_PAGE = 49,
    FN_CURSOR_UP = 51,
    FN_CURSOR_LEFT = 52,
    FN_CURSOR_RIGHT = 53,
    FN_CURSOR_DOWN = 54,
    FN_DELETE_CHARACTER = 55,
    FN_DELETE_WORD = 56,
    FN_DELETE_LAST_SELECTION = 57,
    FN_CLEAR_DISPLAY = 58,
    FN_MODIFY_PAGE = 59,
    FN_MODIFY_ACTIVITY = 60,
    FN_SIMPLE_TOOLBOX = 61,
    FN_PAGE_MENU = 62,
    FN_IR_SETUP_MENU = 64,
    FN_IR = 65,
    FN_CREATE_ACTIVITY = 66,
    FN_OUTPUT_ON = 67,
    FN_OUTPUT_OFF = 68,
    FN_OUTPUT_ON_OFF = 69,
    FN_EDIT_CORE = 71,
    FN_SETTINGS_MENU = 72,
    FN_SETTINGS_1 = 73,
    FN_SETTINGS_2 = 74,
    FN_SETTINGS_3 = 75,
    FN_STATUS = 76,
    FN_DELETE_PAGE = 77,
    FN_FULL_TOOLBOX = 78,
    FN_ERASE_CORE = 79,
    FN_SPEECH_ON_OFF = 80,
    FN_SPEAK_LAST_SELECTION = 81,
    FN_SPEAK_DISPLAY = 82,
    FN_DYNAMIC_ACTIVITY_MENU = 84,
    FN_BEEP_ON = 85,
    FN_BEEP_OFF = 86,
    FN_BEEP_ON_OFF = 87,
    FN_ACTIVATE_KEY = 88,
    FN_SAVE_CHANGES = 89,
    FN_LESSON_PLAN = 90,
    FN_CONTRAST_UP = 91,
    FN_CONTRAST_DOWN = 92,
    FN_DISABLE_HEADPTR = 96,
    FN_SWITCH_USER_AREA = 100,
    FN_SETUP_KEY = 101,
    FN_MP3_STOP = 111,
    FN_CANCEL = 112,
    FN_STORE_CORE = 114,
    FN_INSERT_TOOL = 115,
    FN_TEXT_MARKER = 116,
    FN_SPEECH_MARKER = 117,
    FN_TEXT_SPEECH_MARKER = 118,
    FN_OUTPUT_MARKER = 120,
    FN_PROMPT_MARKER = 123,
    FN_SHIFT = 130,
    FN_CTRL = 131,
    FN_GOTO_SPELL = 132,
    FN_GOTO_HOME = 133,
    FN_CAPS_LOCK = 137,
    FN_DELETE_ICON = 138,
    FN_SET_ACTIVITY = 139,
    FN_SET_PAGE = 140,
    FN_SET_PAGE_TEMPORARY = 141,
    FN_1_ICON_THEME = 142,
    FN_2_ICON_THEME = 143,
    FN_1_ICON_THEME_B = 145,
    FN_2_ICON_THEME_B = 146,
    FN_POWER_OFF = 147,
    FN_GOTO_TOOLBOX = 149,
    FN_CLOCK_MENU = 97,
    FN_MP3_PLAYER_MENU = 150,
    FN_GO_TO_ENGLISH = 205,
    FN_GO_TO_SPANISH = 206,
};

// Key context commands (ids of the PC's key menu).
constexpr int KC_SETUP = 32783;
constexpr int KC_CUT = 32784;
constexpr int KC_COPY = 32785;
constexpr int KC_PASTE = 32786;
constexpr int KC_UNDO_PASTE = 32805;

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

    // ---- seams to the subsystems that are not here yet ----------------------------------
    // Each unset hook makes its functions sound the error beep (the function
    // is not available yet) unless noted otherwise.
    struct Hooks {
        // Device menus (menu engine): OUTPUT-MENU, ACCESS-METHOD-MENU,
        // SPEECH-MENU, FEEDBACK-MENU, REVIEW-VOCAB-MENU, MAINT-MENU,
        // AUDITORY-PROMPT-MENU, SETTINGS-MENU, DYNAMIC-ACTIVITY-MENU,
        // MP3-PLAYER-MENU, and the page and activity editing screens
        // CREATE-PAGE, MODIFY-PAGE, PAGE-MENU, DELETE-PAGE, SWAP-PAGE-KEYS,
        // MODIFY-ACTIVITY, CREATE-ACTIVITY. Given the function number.
        std::function<void(int function)> open_menu;
        // The system lock: whether a function that needs it may run now
        // (unset: always).
        std::function<bool(int function)> lock_check;
        // The hidden maintenance screen (MAINT-MENU with SHIFT and CTRL).
        std::function<void()> maintenance_screen;
        // User areas: SWAP-CORE-KEYS, ASSIGN-CORE-KEYS, USER-AREA-MENU, and
        // SWITCH-USER-AREA with its name argument.
        std::function<void(int function, const char* name)> user_area_function;
        // Memory transfer: the transfer menu.
        std::function<void()> transfer_menu;
        // Storing icon-sequence messages: STORE-CORE (edit 0), EDIT-CORE (edit 1),
        // ERASE-CORE, and setting up a key (-1: the key chosen next).
        std::function<void(int edit)> store_core;
        std::function<void()> erase_core;
        std::function<void(int code)> setup_key;
        // Message editor (when seams.editor_open): cursor moves, deletes and
        // clearing act on the open editor.
        std::function<void(int function)> editor_function;
        // Screen: close what is open before a language change; show the volume
        // bar (unset: nothing to refresh).
        std::function<void()> close_screen;
        std::function<void(int ear, int value)> show_volume;
        // A notice on the device screen (on = false removes it), a yes/no
        // question and a prompt while a key is picked. Unset: the host's
        // message box for notices and questions; prompts are not shown.
        std::function<void(const char* text, bool on)> notice;
        std::function<bool(const std::string& text)> ask_yes_no;
        std::function<void(const char* text, bool on)> prompt;
    } hooks;

    int last_function() const { return last_function_; }

    // A notice for a moment (the blocked-function notice, clipboard notices).
    void show_notice(const char* text);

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
    int pick_key(const char* prompt);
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
