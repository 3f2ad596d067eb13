// Hooks through which the device spine (main loop, key input) reaches the
// subsystems that sit above it: vocabulary model, screen, speech, menus,
// scanning, usage log, PC tools. Each subsystem fills its hooks when it is
// constructed; an empty hook has the behaviour documented beside it, which is
// the device's behaviour while that subsystem is absent.
#pragma once

#include <functional>
#include <string>

#include "core/host.h"

class QImage;

namespace lt {

struct Seams {
    // ---- pages ---------------------------------------------------------------
    // PageKeyHidden for a layout key code on the current page (empty: false).
    std::function<bool(int code)> page_key_hidden;
    // Current page layout type 1..4 (empty: 1, the 5 x 8 grid).
    std::function<int()> page_layout_type;
    // The page's top-row map: columns 0, 1, 6, 7 give 44..47 (empty: the same).
    std::function<int(int column)> page_top_row_key;
    // Current page number (empty: the CrntPage setting).
    std::function<int()> current_page;
    // Page location message: fills *msg (a scratch buffer the caller frees) and
    // *flag, returns the length, 0 or negative when the location is empty.
    std::function<int(int code, unsigned char** msg, int* flag)> page_message;
    std::function<void()> page_clear_temporary;
    std::function<void()> page_end_of_selection;

    // ---- activities ----------------------------------------------------------
    // Map a point to an activity key code 112..119, or -1 (empty: -1).
    std::function<int(int x, int y)> activity_key_at;
    // Activity key whose bit is set in its frame's marked-keys mask (empty: false).
    std::function<bool(int code)> activity_key_hidden;
    // Whether a temporary activity is shown (empty: false).
    std::function<bool()> temporary_activity_shown;
    // Choose an activity from an activity key (choose mode).
    std::function<void(int code)> activity_choose;
    // Message of activity key `index` in the current (or temporary) activity and
    // frame; fills *msg, *flag and the 4 speech key bytes; returns the length.
    std::function<int(int index, unsigned char** msg, int* flag, unsigned char key_bytes[4])> activity_message;

    // ---- icon-sequence engine and key layout -----------------------------------
    // Icon code and contents of a key of the key layout (keys file); returns
    // false when the key has no record.
    std::function<bool(int code, int* icon, std::string* contents)> layout_key;
    // Hidden property of a key-layout record (empty: false).
    std::function<bool(int code)> layout_key_hidden;
    // add_icon (icon, key, message out, length out) -> sequence state.
    std::function<int(int icon, int key, unsigned char** msg, int* len)> add_icon;
    std::function<void(int keep_prefix, int redraw)> reset_sequence;
    std::function<void()> remove_last_icon;
    std::function<int()> sequence_state;
    std::function<void(int state)> set_sequence_state;

    // ---- key functions -------------------------------------------------------
    // run_function (number, flag). Empty: the error beep (no functions yet).
    std::function<void(int number, int flag)> run_function;
    // Map a character through the one-shot SHIFT / CAPS-LOCK / CTRL state.
    std::function<int(int ch)> map_char;
    // Key context command on the key under the pointer (Setup, Cut, Copy ...).
    std::function<void(int command)> key_context_command;

    // ---- screen --------------------------------------------------------------
    std::function<void()> draw_key_grid;
    // The whole screen again in the current mode (after another vocabulary
    // was loaded or another user area made current).
    std::function<void()> redraw_screen;
    // Drawn mark of a key (16 drawn with something, 0 blank); empty: 16.
    std::function<int(int code)> key_drawn_mark;
    // Whether the key of this mark code is drawn greyed (empty: false).
    std::function<bool(int code)> key_greyed;
    std::function<void(int code, bool pressed)> highlight_key;
    // Show the random-test counter and key at the top of the screen.
    std::function<void(long counter, int key)> show_random_test;
    // Draw the message-window text; the window code keeps the text itself.
    std::function<void(const std::string& text, bool pressed)> draw_message_window;
    // Pixel width of text in the message-window font (empty: 8 per character)
    // and its line height (empty: 16).
    std::function<int(const std::string& text)> message_text_width;
    std::function<int()> message_line_height;

    // Peripherals: the indices of a learned infrared device and of one of its
    // codes by name (-1 when unknown). Empty: nothing learned.
    std::function<void(const std::string& device, const std::string& code, int* device_index, int* code_index)>
        ir_code_lookup;

    // Runs f on the screen bitmap under the screen lock (the host paints and
    // takes screenshots through it). Empty: no screen yet.
    std::function<void(const std::function<void(const QImage&)>& f)> with_screen;

    // ---- menus, editors, keyboard ---------------------------------------------
    std::function<bool()> menu_open;
    std::function<int(int x, int y)> menu_key_at;
    std::function<bool()> qwerty_open;
    std::function<int(int x, int y)> qwerty_key_at;
    // The QWERTY record of key n: character byte and function byte.
    std::function<bool(int n, int* ch, int* fn)> qwerty_key;
    // Random key among the open menu's items (empty: 256).
    std::function<int(long counter)> menu_random_key;
    std::function<bool()> editor_open;
    std::function<void()> editor_take_back;
    std::function<bool()> transfer_running;
    // The PC command "Restore a Backup...": lists the backups, puts one back.
    std::function<void()> restore_backup_menu;
    // A key command is picking its target key (predictive selection is off).
    std::function<bool()> picking_key;

    // ---- speech --------------------------------------------------------------
    std::function<void(const unsigned char* key, int len, int type)> speak_message;
    std::function<void()> speak_display;
    std::function<void(int code)> auditory_prompt;
    std::function<void()> clear_speech_history_index;
    std::function<void()> stop_speech;

    // ---- start-up -------------------------------------------------------------
    // Device start-up: settings, icons, fonts, user area and vocabulary files.
    std::function<void()> start_device;
    // The database autosave timer (10 minutes).
    std::function<void()> start_autosave;

    // ---- PC shell ------
    // Message of User key 1 or 2 (empty: the Udk1 / Udk2 settings).
    std::function<std::string(int which)> user_key_message;
    // True while the PC keyboard must not act as switches: the device is in its
    // serial-communication mode or shows its switch-test screen (the
    // peripherals fill it; empty: false).
    std::function<bool()> switch_emulation_blocked;
    // Open the icon browser (the icon library fills it; empty: the Browse
    // Icons command is greyed).
    std::function<void()> open_icon_browser;
    // True when the icon browser is open in its icon-page mode with an icon at
    // (x, y) (the icon library fills it; empty: false).
    std::function<bool(int x, int y)> icon_browser_icon_at;
    // ------------------------------------------------------
    // Run a PC menu command through the dispatcher (the PC shell fills it).
    std::function<void(int command)> pc_command;
    std::function<void()> close_vocabulary_view;
    // Update the PC menu states (the device waits at top level or a menu is open).
    std::function<void()> update_menu_states;
    // Save changed vocabulary and settings files (shutdown, area change).
    std::function<void()> save_all;
};

}  // namespace lt
