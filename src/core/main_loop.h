// The device main loop: one turn per key press. A key is classified (activity
// key, grid key, device button, PC key), resolved to a message through the
// icon-sequence engine, the activities or the pages, output to the message
// window, the usage log and the text output file, and finally spoken.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/message.h"

namespace lt {

class Device;
struct CharOrFunction;

constexpr int MSG_WINDOW_MAX = 239;
constexpr int MSG_WINDOW_DROP = 16;

// The state of the selection being handled (reset at the start of every key).
struct Selection {
    int16_t key = 0;
    const char* kind = "???";  // "???", "ACT", "SEM", "PAG"
    unsigned char* message = nullptr;
    int length = 0;
    int function = 0;
    unsigned char params[3] = {};
    char text[FN_TEXT_MAX + 1] = {};
    bool page_text = false;
    bool temp_activity_hold = false;
};

struct SpeechRequest {
    char type = 0;  // 0 none, 'P' page, 'A' activity, 'M' icon sequence
    unsigned char key[64] = {};
    int length = 0;
};

struct LastSelection {
    int source = 0;  // 2 icon-sequence engine, 0 page location or activity key
    int state = 0;
    int undo_mark = -1;
};

// Result of the next-character reader.
struct CharOrFunction {
    int ch = -1;       // a character 0..255, or -1
    int function = 0;  // a function number, 0 with a character
};

class MainLoop {
public:
    explicit MainLoop(Device& dev);
    ~MainLoop();

    // Runs until the quit flag is set (the orderly shutdown). Starts the
    // device first unless start() already did.
    int device_main_loop();
    // The device start-up (settings, vocabulary files, timers), done once: a
    // command that works on the started device before the loop runs calls it.
    void start();
    bool started() const { return started_; }
    // One turn: wait for a key and handle it. False once the quit flag is set.
    bool turn();

    void output_message(const unsigned char* message, int length, int flag);
    int output_send(const std::string& text);
    void delete_last_selection();

    // The editors' reader: the rest of the current message, then the next
    // selection. Mode 1 returns the first element; mode 2 passes characters
    // through the keyboard state and returns only the listed functions
    // (zero-terminated list; others sound the error beep and are skipped).
    CharOrFunction next_char_or_function(int mode, const int* accepted = nullptr, bool accept_tools = true);
    // The device key that gave the editors' reader its current selection (the
    // User keys carry their own functions in the message editor).
    int editor_key = 0;

    // The message-window text.
    const std::string& window_text() const { return window_; }
    void window_append(const char* text, size_t n);
    void window_set(const std::string& text);
    bool window_changed = true;
    void refresh_message_window();

    Selection sel;
    SpeechRequest speech;
    LastSelection last;
    int previous_function = 0;
    // Per-selection output switches.
    int sw_speak = 1, sw_serial = 0, sw_text = 1;
    // False while a key is picked for its help: a key whose contents are one
    // function hands that function back instead of running it.
    bool run_key_functions = true;
    void reset_switches();
    // Path of the text output file (set by the vocabulary review); empty: none.
    std::string output_file;
    // Whether a message is being output right now.
    bool outputting() const { return current_ != nullptr; }
    // Empties the current message slot: output stops after the running function.
    void drop_current_message();
    // The rest of the message being output or read (null and 0 when there is
    // none), and stepping over part of it (the text and prompt markers).
    const unsigned char* current_rest(int* n) const;
    void current_skip(int n);
    // Cuts the message-window text to its first n characters (the undo mark
    // stays within it).
    void window_truncate(size_t n);
    // Runs a function with the selection state set as a message would.
    void run_function(int number, int flag);
    // Turns that selected something (a message output or a function run),
    // and messages output, since start (the random test mode reports them).
    long selections = 0;
    long outputs = 0;

private:
    void handle_device_key(int key);
    void handle_pc_key(int pc);
    // The on-screen keyboard at top level types into the message window;
    // returns false when the key is not the keyboard's.
    bool keyboard_turn(int key);
    std::string user_key_message(int which) const;
    void flush_window_batch(std::string& batch);
    void send_serial_batch(std::string& batch);
    void take_text_back();
    // Puts a copy of a message into the current message slot.
    void set_current(const unsigned char* message, int length);
    // Reads one selection for the editors' reader; returns false for none.
    bool read_selection_for_editor(int flags);

    Device& dev_;
    std::string window_;
    // The current message slot: an owned copy of the message being output and
    // the position reached in it.
    std::unique_ptr<unsigned char[]> current_;
    int current_len_ = 0;
    int current_pos_ = 0;
    bool started_ = false;
    // The message-window length when the on-screen keyboard opened (its
    // Cancel takes the typing back), -1 while it is closed.
    int keyboard_mark_ = -1;
    bool caret_shown_ = false;
};

}  // namespace lt
