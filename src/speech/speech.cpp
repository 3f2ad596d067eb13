/*
 * Turns speech requests into SpeechBlocks, names their sound files, and plays them on a worker
 * thread. The device thread puts blocks into a ring guarded by qm_. start_next_locked moves the
 * head of the ring, tagged with the current stop generation, into handed_; the worker takes these
 * one at a time and passes each to play. play streams one file, or each clip of a 'C' chain,
 * through three rotating audio blocks and then hands over the next entry. stop_speech empties the
 * ring and handed_ and increments stop_gen_; play checks stopped() against the generation it was
 * handed, and pm_/pcv_ count the blocks the output has not yet finished.
 */
#include "speech/speech.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "core/check.h"
#include "core/device.h"
#include "core/keys.h"
#include "speech/sound_codec.h"
#include "speech/sound_header.h"
#include "vocab/pages.h"

namespace lt {

namespace {
constexpr char kHex[] = "0123456789ABCDEF";
bool root_type(int t) { return t == 'C' || t == 'E' || t == 'Q' || t == 'R' || t == 'T'; }
}  // namespace

Speech::Speech(Device& dev) : dev_(dev) {
    links.next_key = [this] { return dev_.keys ? dev_.keys->next_code() : KEY_NONE; };
    links.idle = [this] { dev_.idle_step(); };
    links.stop_repeat = [this] {
        if (dev_.keys) dev_.keys->stop_repeat();
    };
    // Until the screen has a device message window: the host observes the text.
    links.message = [this](const std::string& text) { dev_.host.on_output("message", text); };
    history_.reserve(SPEECH_HISTORY_SIZE);

    Seams& s = dev_.seams;
    s.speak_message = [this](const unsigned char* key, int len, int type) { speak_message(key, len, type); };
    s.speak_display = [this] { speak_history(); };
    s.auditory_prompt = [this](int code) { key_prompt(code); };
    s.stop_speech = [this] { stop_speech(); };
}

// stop_speech runs first so a running play leaves its waits. quit_ is then set under qm_ and the
// worker is woken, so it leaves its loop before the join.
Speech::~Speech() {
    stop_speech();
    {
        std::lock_guard lock(qm_);
        quit_ = true;
    }
    qcv_.notify_all();
    pcv_.notify_all();
    if (worker_.joinable()) worker_.join();
}

int Speech::current_area() const { return static_cast<int>(dev_.globals.Area); }

// ---- names -------------------------------------------------------------------

std::string Speech::file_name(const uint8_t* codes, int numcodes, int type, int area) const {
    // After the check reports it, codes past DB_MAX_ICONS are dropped.
    if (!LT_CHECK(dev_, numcodes <= DB_MAX_ICONS)) numcodes = DB_MAX_ICONS;
    if (numcodes < 0 || !codes) numcodes = 0;
    type &= 0xFF;
    std::string file = "RSP\\";
    // Types C, E, Q, R and T sit directly under RSP; others go in a one-digit area folder. Type
    // 'X', area 2, codes {0x05,0x1A} give "RSP\2\X051A.WAV".
    if (!root_type(type)) {
        if (area <= 0) area = current_area();
        file += static_cast<char>('0' + area);
        file += '\\';
    }
    if (type != 0) file += static_cast<char>(type);
    for (int i = 0; i < numcodes; ++i) {
        file += kHex[codes[i] >> 4];
        file += kHex[codes[i] & 0x0F];
    }
    file += ".WAV";
    return file;
}

// ---- requests ------------------------------------------------------------------

SpeechBlock Speech::make_block(const uint8_t* codes, int numcodes, int type, int prompt) {
    SpeechBlock spblk;
    // Clamped to the codes array; a negative count or null codes gives an empty block.
    if (!LT_CHECK(dev_, numcodes <= static_cast<int>(sizeof(spblk.codes))))
        numcodes = static_cast<int>(sizeof(spblk.codes));
    if (numcodes < 0 || !codes) numcodes = 0;
    spblk.prompt = prompt;
    spblk.type = type & 0xFF;
    spblk.numcodes = numcodes;
    if (numcodes > 0) std::memcpy(spblk.codes, codes, static_cast<size_t>(numcodes));
    return spblk;
}

int Speech::speak(const uint8_t* codes, int numcodes, int type, int prompt) {
    return queue_block(make_block(codes, numcodes, type, prompt));
}

// Returns 1 when queued and 0 when refused. A refused prompt clears speaking_ and resumes
// scanning, so the scan is not left waiting for a prompt that will never play.
int Speech::queue_block(const SpeechBlock& b) {
    auto refused = [&] {
        if (b.prompt) {
            speaking_ = 0;
            if (links.resume_scan) links.resume_scan();
        }
        return 0;
    };
    if (dev_.in_random_test()) return refused();

    auto full = [&] {
        std::lock_guard lock(qm_);
        // Full when advancing wr_ would meet rd_, so one slot always stays empty and rd_ == wr_
        // means empty; the mask needs SPEECH_QUEUE_SIZE to be a power of two.
        return ((wr_ + 1) & (SPEECH_QUEUE_SIZE - 1)) == rd_;
    };
    if (full()) {
        links.message(dev_.txt(_BUSYSPK352));
        // While the ring is full the caller waits on keys: -1 or a code with 0x8000 set idles one
        // step, 0 stops all speech and refuses the block, and any other key beeps.
        while (full()) {
            int key = links.next_key();
            if (key == -1 || (key & 0x8000)) {
                links.idle();
            } else if (key == 0) {
                links.message("");
                stop_speech();
                return refused();
            } else {
                dev_.error_beep();
            }
        }
        links.message("");
    }

    // Taken on the caller's thread and stored with the entry, so the worker uses the device chosen
    // here.
    AudioDevice* audio = &dev_.host.audio();  // the shell may open the card here
    {
        std::lock_guard lock(qm_);
        ring_[wr_] = Entry{b, current_area(), audio};
        wr_ = (wr_ + 1) & (SPEECH_QUEUE_SIZE - 1);
        if (b.prompt) speaking_ = 1;
        // With nothing playing, the entry is handed to the worker at once; otherwise play hands it
        // over when the current entry ends.
        if (!playing_) start_next_locked();
    }
    report_speak(b);
    return 1;
}

void Speech::report_speak(const SpeechBlock& b) {
    // A chain is reported as one name per clip, matching how play opens it.
    if (b.type == 'C' && b.numcodes > 1) {
        for (int i = 0; i < b.numcodes; ++i) dev_.host.on_speak(file_name(&b.codes[i], 1, 'C'));
    } else {
        dev_.host.on_speak(file_name(b.codes, b.numcodes, b.type));
    }
}

void Speech::start_next_locked() {
    // Called with qm_ held; an empty ring ends playing_.
    if (rd_ == wr_) {
        playing_ = false;
        return;
    }
    Entry e = ring_[rd_];
    rd_ = (rd_ + 1) & (SPEECH_QUEUE_SIZE - 1);
    playing_ = true;
    if (e.blk.prompt) speaking_ = 3;
    ensure_worker_locked();
    // The generation recorded here is the one play passes to stopped().
    handed_.push_back(Handed{e, stop_gen_.load()});
    qcv_.notify_all();
}

void Speech::ensure_worker_locked() {
    // The worker thread is created on the first hand-over.
    if (!worker_.joinable()) worker_ = std::thread([this] { worker(); });
}

// Queues only when SpeechOn, but always records the block in history (dropping the oldest past
// SPEECH_HISTORY_SIZE) and as the last block.
void Speech::speak_message(const uint8_t* codes, int numcodes, int type) {
    SpeechBlock b = make_block(codes, numcodes, type, 0);
    if (dev_.status.SpeechOn) queue_block(b);
    if (history_.size() >= SPEECH_HISTORY_SIZE) history_.erase(history_.begin());
    history_.push_back(b);
    last_ = b;
    have_last_ = true;
}

void Speech::key_prompt(int code) {
    uint8_t codes[4];
    code &= 0xFF;
    // Outside COMM_MODE the page is split into its low 6 bits and the rest: page 70 gives 6 and 1,
    // then the key code, as type 'X'. In COMM_MODE, codes 112 to 119 speak activity, row and low
    // nibble as 'V'; any other code is 'Z'.
    if (dev_.status.SpCom != COMM_MODE) {
        const int page = dev_.pages->current_page();
        codes[0] = static_cast<uint8_t>(page & 0x3F);
        codes[1] = static_cast<uint8_t>(page >> 6);
        codes[2] = static_cast<uint8_t>(code);
        speak(codes, 3, 'X', 1);
    } else if (code >= 112 && code <= 119) {
        const int act = dev_.status.CrntActivity;
        codes[0] = static_cast<uint8_t>(act & 0x3F);
        codes[1] = static_cast<uint8_t>(act >> 6);
        codes[2] = static_cast<uint8_t>(int(dev_.status.CrntActRow));
        codes[3] = static_cast<uint8_t>(code & 0x0F);
        speak(codes, 4, 'V', 1);
    } else {
        codes[0] = static_cast<uint8_t>(code);
        speak(codes, 1, 'Z', 1);
    }
}

bool Speech::row_prompt(int scan_row, int scan_col, bool column, int grid_type) {
    uint8_t codes[3];
    // A column gives 0x10 plus its index; a row gives (row-1)<<4, so row 3 gives 0x20, or row<<4
    // when grid_type is 1.
    const int line = column ? 0x10 + (scan_col & 0x0F) : -1;
    if (dev_.status.SpCom == COMM_MODE) {
        if (!column && scan_row == 0) {
            const int act = dev_.status.CrntActivity;
            codes[0] = static_cast<uint8_t>(act & 0x3F);
            codes[1] = static_cast<uint8_t>(act >> 6);
            return speak(codes, 2, 'U', 1) == 1;
        }
        codes[0] = static_cast<uint8_t>(column ? line : (scan_row - 1) << 4);
        return speak(codes, 1, 'Y', 1) == 1;
    }
    int code = line;
    if (!column) {
        if (grid_type == 1) code = scan_row << 4;
        else if (scan_row == 0) return false;  // the top-row keys of a page of large keys
        else code = (scan_row - 1) << 4;
    }
    const int page = dev_.pages->current_page();
    codes[0] = static_cast<uint8_t>(page & 0x3F);
    codes[1] = static_cast<uint8_t>(page >> 6);
    codes[2] = static_cast<uint8_t>(code);
    return speak(codes, 3, 'W', 1) == 1;
}

void Speech::speak_last() {
    if (have_last_) queue_block(last_);
}

void Speech::speak_history() {
    // Iterates a copy, so a change to history_ while queue_block waits on a full ring does not
    // disturb the loop; it stops at the first refusal.
    const std::vector<SpeechBlock> items = history_;
    for (const SpeechBlock& b : items)
        if (!queue_block(b)) break;
}

void Speech::clear_history() { history_.clear(); }

std::vector<SpeechBlock> Speech::history() const { return history_; }

void Speech::stop_speech() {
    {
        std::lock_guard lock(qm_);
        playing_ = false;
        ++stop_gen_;
        handed_.clear();  // handed over but not yet started: never starts
        wr_ = rd_ = 0;
        speaking_ = 0;
        state_ = SPEECH_IDLE;
    }
    qcv_.notify_all();
    {
        // Taking pm_ briefly orders the notify after any play wait that holds pm_, so that wait
        // wakes at once instead of running out its timeout.
        std::lock_guard lock(pm_);
    }
    pcv_.notify_all();
}

void Speech::speech_on() {
    dev_.status.SpeechOn.Set(1);
    if (links.speech_indicator) links.speech_indicator();
}

void Speech::speech_off() {
    dev_.status.SpeechOn.Set(0);
    stop_speech();
    if (links.speech_indicator) links.speech_indicator();
}

void Speech::speech_toggle() {
    if (dev_.status.SpeechOn) speech_off();
    else speech_on();
}

bool Speech::busy() const {
    std::lock_guard lock(qm_);
    // Covers every stage: ring, handed over, being played, and playing_ between entries.
    return playing_ || player_busy_ || !handed_.empty() || rd_ != wr_;
}

bool Speech::wait_player_idle(int ms) {
    std::unique_lock lock(qm_);
    // False on timeout; the worker notifies qcv_ after each play.
    return qcv_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return !player_busy_ && handed_.empty(); });
}

// ---- playback ------------------------------------------------------------------

void Speech::worker() {
    std::unique_lock lock(qm_);
    for (;;) {
        qcv_.wait(lock, [&] { return quit_.load() || !handed_.empty(); });
        if (quit_) break;
        Handed h = handed_.front();
        handed_.pop_front();
        // player_busy_ bridges the gap between popping from handed_ and the end of play, so busy()
        // and wait_player_idle never see an idle moment in between.
        player_busy_ = true;
        lock.unlock();
        play(h);
        lock.lock();
        player_busy_ = false;
        qcv_.notify_all();
    }
}

void Speech::play(const Handed& h) {
    const SpeechBlock& b = h.e.blk;
    const bool chain = b.type == 'C' && b.numcodes > 1;
    AudioDevice* audio = h.e.audio;
    int clip = 0;

    FileSource src;
    SoundReader reader;
    auto open_file = [&](const std::string& name) {
        reader.close();
        src.close();
        std::filesystem::path p = dev_.paths.map(name);
        if (p.empty() || !src.open(p.c_str())) return false;
        SoundFormat f = parse_sound_header(src);
        return f.kind != SoundKind::None && reader.open(src, f);
    };
    auto clip_name = [&](int i) { return file_name(&b.codes[i], 1, 'C'); };
    // A missing or unreadable clip of a chain is passed over. (An over-long
    // block was reported when it was queued.)
    const int count = std::min<int>(b.numcodes, DB_MAX_ICONS);
    // The random test mode starts no speech: what was queued is passed over.
    const bool allowed = !dev_.in_random_test();
    // A chain starts at its first clip that opens; any other block opens one file named from all
    // its codes and the area recorded at queue time.
    bool ok = allowed && open_file(chain ? clip_name(0) : file_name(b.codes, count, b.type, h.e.area));
    while (allowed && !ok && chain && clip + 1 < b.numcodes) ok = open_file(clip_name(++clip));

    // The output calls this as each block finishes; it counts down outstanding_ for drain.
    auto block_done = [this] {
        std::lock_guard lock(pm_);
        --outstanding_;
        pcv_.notify_all();
    };
    int rate = reader.rate(), channels = reader.channels();
    // When nothing opened, playback is skipped but completion below still runs, so the queue moves
    // on.
    bool open = ok && audio && audio->open_output(rate, channels, block_done);
    if (open) {
        state_ = b.prompt ? SPEECH_PROMPT_PLAYING : SPEECH_PLAYING;
        {
            std::lock_guard lock(pm_);
            outstanding_ = 0;
        }
        auto wait_done = [&](int i) {
            std::unique_lock lock(pm_);
            while (!pblock_[i].done && !stopped(h.gen)) pcv_.wait_for(lock, std::chrono::milliseconds(10));
        };
        auto drain = [&] {
            std::unique_lock lock(pm_);
            while (outstanding_ > 0 && !stopped(h.gen)) pcv_.wait_for(lock, std::chrono::milliseconds(100));
        };
        // Three buffers rotate, and buffer i is refilled only after the output has marked it done,
        // so at most three blocks are in flight.
        for (int i = 0;; i = (i + 1) % 3) {
            if (prepared_[i]) {
                wait_done(i);
                prepared_[i] = false;
            }
            if (stopped(h.gen)) break;
            size_t cap = reader.chunk_samples();
            if (pbuf_[i].size() < cap) pbuf_[i].resize(cap);
            size_t n = reader.read(pbuf_[i].data(), cap);
            // At the end of a clip the next one is opened. The loop condition has already advanced
            // clip, so a clip that fails to open is skipped by continue.
            while (n == 0 && chain && clip + 1 < b.numcodes) {
                if (!open_file(clip_name(++clip))) continue;
                if (reader.rate() != rate || reader.channels() != channels) {
                    // A clip in another format: let the output run out, then reopen it.
                    drain();
                    audio->reset_output();
                    audio->close_output();
                    std::fill(std::begin(prepared_), std::end(prepared_), false);
                    rate = reader.rate();
                    channels = reader.channels();
                    {
                        std::lock_guard lock(pm_);
                        outstanding_ = 0;
                    }
                    if (stopped(h.gen) || !audio->open_output(rate, channels, block_done)) {
                        open = false;
                        break;
                    }
                }
                cap = reader.chunk_samples();
                if (pbuf_[i].size() < cap) pbuf_[i].resize(cap);
                n = reader.read(pbuf_[i].data(), cap);
            }
            if (!open || n == 0) break;
            AudioBlock& blk = pblock_[i];
            blk.samples = pbuf_[i].data();
            blk.count = n;
            {
                std::lock_guard lock(pm_);
                ++outstanding_;
            }
            // On a failed write the count is undone, so drain does not wait for a block that never
            // went out.
            if (!audio->write(blk)) {
                std::lock_guard lock(pm_);
                --outstanding_;
                break;
            }
            prepared_[i] = true;
            // A short read ends a single file without one more empty read; a chain keeps reading
            // so it can move on to the next clip.
            if (n < cap && !chain) break;
        }
        reader.close();
        src.close();
        if (open) {
            // Draining before closing lets the last blocks be heard.
            drain();
            audio->reset_output();
            audio->close_output();
        }
        std::fill(std::begin(prepared_), std::end(prepared_), false);
    }

    bool resume = false;
    {
        std::lock_guard lock(qm_);
        // Completion runs only if no stop came after hand-over. A prompt reports done and resumes
        // scanning outside the lock, and the next entry is handed over.
        if (!stopped(h.gen)) {
            if (b.prompt) {
                speaking_ = 0;
                state_ = SPEECH_PROMPT_DONE;
                resume = true;
            } else {
                state_ = SPEECH_DONE;
            }
            start_next_locked();
        }
    }
    if (resume && links.resume_scan) links.resume_scan();
    dev_.host.wake();
}

}  // namespace lt
