// Recorded speech: every spoken item is a sound file named after the
// vocabulary item it belongs to. This unit names those files, queues speech
// requests and plays them one after another on a playback thread, keeps the
// history of spoken messages, records new messages through a writer thread,
// and copies, moves and deletes recordings.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "speech/audio_device.h"

namespace lt {

class Device;

// One speech request (the type letter selects the file family).
struct SpeechBlock {
    int32_t prompt = 0;    // non-zero for a scanning auditory prompt
    int32_t type = 0;      // low byte: the type letter, or 0
    int32_t numcodes = 0;  // code bytes used
    uint8_t codes[6] = {};
};

// Speech state, read by menus, scanning and the device loop.
enum SpeechStateValue {
    SPEECH_IDLE = 0,
    SPEECH_PLAYING = 1,
    SPEECH_DONE = 2,
    SPEECH_PROMPT_PLAYING = 3,
    SPEECH_PROMPT_DONE = 4,
};

constexpr int SPEECH_QUEUE_SIZE = 32;
constexpr int SPEECH_HISTORY_SIZE = 50;
constexpr uint32_t SINGLE_BUF_SIZE = 262144;
// Captured bytes at which a recording stops (low: GSM bytes; high: 16-bit PCM).
constexpr uint64_t RECORD_LIMIT_LOW = 5'000'000;
constexpr uint64_t RECORD_LIMIT_HIGH = 10'000'000;

// What recorded speech needs from the parts around it. The Speech constructor
// fills next_key, idle and stop_repeat from key input, and message with an
// interim body (the host observes the text) until the screen has a device
// message window; the others are seams that do nothing while unset and are
// set by their owners (scanning, the screen) when those parts land.
struct SpeechLinks {
    // Key input: the next queued key code without waiting (bit 15 marks a
    // release), 0 for a PC key, -1 when none is waiting.
    std::function<int()> next_key;
    // One idle step of a device wait: the host pump and the device's idle work.
    std::function<void()> idle;
    // Show a device message window with this text; an empty text closes it.
    std::function<void(const std::string&)> message;
    // Key input: stop the auto-repeat timer (before recording).
    std::function<void()> stop_repeat;
    // Scanning: resume the scan timers when an auditory prompt has ended or
    // could not be queued. Runs on the playback thread for a finished prompt.
    std::function<void()> resume_scan;
    // Screen: redraw the speech indicator after speech was switched on or off.
    std::function<void()> speech_indicator;
    // Screen: hide (false) or show (true) the key highlight; returns whether
    // it was shown before.
    std::function<bool(bool show)> key_highlight;
};

class Speech {
public:
    static constexpr int DB_MAX_ICONS = 5;

    explicit Speech(Device& dev);
    ~Speech();
    Speech(const Speech&) = delete;
    Speech& operator=(const Speech&) = delete;

    SpeechLinks links;

    // ---- names
    // "RSP\" [area digit "\"] [type letter] hex codes ".WAV"; area 0 or less
    // means the current user area. Types 'C', 'E', 'Q', 'R', 'T' live in "RSP\".
    std::string file_name(const uint8_t* codes, int numcodes, int type, int area = 0) const;

    // ---- requests (main thread)
    // Queues a request; 1 when queued, 0 when cancelled (a full queue left
    // with key 0, or the random test mode).
    int speak(const uint8_t* codes, int numcodes, int type, int prompt);
    // The main loop's request for a selection: spoken when SpeechOn is set,
    // and always added to the history and kept as the last item.
    void speak_message(const uint8_t* codes, int numcodes, int type);
    // The auditory prompt of a key pressed once with direct selection: the
    // page location's prompt ('X') in page mode; in icon-sequence mode the
    // activity key's prompt ('V') or the core keyboard key's prompt ('Z').
    void key_prompt(int code);
    // The auditory prompt of a scanned row (or column with `column`) of the
    // scan grid: in icon-sequence mode the activity's prompt ('U') for the top
    // row, else the core keyboard's row or column prompt ('Y'); in page mode
    // the page's row or column prompt ('W'). A row code has the row of the
    // key layout in its high nibble, a column code is the column + 0x10.
    // `grid_type` is the scan grid's key type (rows below the top row start
    // at layout row 0 unless it is a type-1 page). False when the row has no
    // prompt (the top row of a page of large keys) or nothing was queued.
    bool row_prompt(int scan_row, int scan_col, bool column, int grid_type);
    void speak_last();
    // Plays every history item in order, stopping at the first not queued.
    void speak_history();
    // Empties the history (CLEAR-DISPLAY).
    void clear_history();
    std::vector<SpeechBlock> history() const;
    void stop_speech();
    void speech_on();
    void speech_off();
    void speech_toggle();

    // ---- state (any thread)
    int state() const { return state_.load(); }
    int speaking() const { return speaking_.load(); }
    // True while an item plays or waits in the queue.
    bool busy() const;
    // Waits up to ms for the player to finish what it is doing; true when idle.
    bool wait_player_idle(int ms);

    // ---- recordings (main thread)
    int delete_recording(const uint8_t* codes, int numcodes, int type);
    int copy_recording(const uint8_t* from, int from_count, const uint8_t* to, int to_count, int type);
    // Renames "RSP\E<code>.WAV" to the file of (to, type).
    int move_recording(int code, const uint8_t* to, int to_count, int type);
    int copy_area_recordings(int from_area, int to_area);
    // Deletes the area's recordings of a type (0: every type), only those of
    // item `number` (its two 6-bit codes) when number >= 0. Returns the count.
    int delete_recordings(int type, int number, int area);
    // Records into "RSP\E<code>.WAV" until a key is released; quality -1
    // follows RecordQuality. 1 when something was recorded.
    int record(int code, int quality);
    // Lets the user choose a sound file and stores it as "RSP\E<code>.WAV".
    int import_sound(int code);

    // ---- the speech menu's test message
    int test_message_record();
    void test_message_play();
    // On leaving the speech menu.
    void test_message_discard();

private:
    struct Entry {
        SpeechBlock blk;
        int area = 1;                  // the user area when it was asked for
        AudioDevice* audio = nullptr;  // the host's sound device then
    };
    struct Handed {
        Entry e;
        uint64_t gen = 0;  // the stop generation it belongs to
    };

    SpeechBlock make_block(const uint8_t* codes, int numcodes, int type, int prompt);
    int queue_block(const SpeechBlock& b);
    void start_next_locked();
    void ensure_worker_locked();
    void worker();
    void play(const Handed& h);
    bool stopped(uint64_t gen) const { return quit_.load() || stop_gen_.load() != gen; }
    void report_speak(const SpeechBlock& b);
    int current_area() const;

    Device& dev_;

    // The device lock around the queue and the hand-over to the player.
    mutable std::mutex qm_;
    std::condition_variable qcv_;
    Entry ring_[SPEECH_QUEUE_SIZE];
    uint8_t wr_ = 0, rd_ = 0;
    bool playing_ = false;  // the playing mark
    std::deque<Handed> handed_;
    bool player_busy_ = false;
    std::thread worker_;
    std::atomic<bool> quit_{false};
    std::atomic<uint64_t> stop_gen_{0};
    std::atomic<int> state_{SPEECH_IDLE};
    std::atomic<int> speaking_{0};

    // Playback: three buffers in turn, counted outstanding until played.
    std::mutex pm_;
    std::condition_variable pcv_;
    int outstanding_ = 0;
    std::vector<int16_t> pbuf_[3];
    AudioBlock pblock_[3];
    bool prepared_[3] = {};

    std::vector<SpeechBlock> history_;
    SpeechBlock last_;
    bool have_last_ = false;
};

// The prompt recorder's operations (its menu, "Hold down ..." with Record,
// Listen, Erase, OK and Cancel, comes with the menu engine).
class PromptRecorder {
public:
    // The menu's prompt text is _HOLDREC8 ("Hold down \"Record Prompt\" and speak prompt.").
    static constexpr int TEMP_CODE = 1;  // records into "RSP\E01.WAV"

    // `item` names the prompt's own recording; `flags` (optional) is the
    // item's recorded flag, restored by cancel.
    PromptRecorder(Speech& speech, const SpeechBlock& item, int* flags = nullptr);

    // Records in low quality into the temporary file.
    int record();
    // Plays the new recording when there is one, else the item's own prompt.
    void listen();
    // Forgets the new recording.
    void erase();
    // Keeps the new recording under the prompt's name; returns 1.
    int ok();
    // Forgets the new recording, restores the flags; returns 0.
    int cancel();
    bool has_recording() const { return recorded_; }

private:
    Speech& speech_;
    SpeechBlock item_;
    int* flags_;
    int saved_flags_ = 0;
    bool recorded_ = false;
};

}  // namespace lt
