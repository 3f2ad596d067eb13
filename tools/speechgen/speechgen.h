// Recorded speech for a stock vocabulary set: which records speak (those with
// the recorded flag), what they say, the recordings in the device's
// high-quality format, and the packed catalog.txt + WAVS.MAP of the set.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace lt {

class Device;

namespace speechgen {

// One recording to make: its file name inside RSP\<digit>\ ("M0102.WAV") and
// the text to speak (UTF-8).
struct Item {
    std::string name;
    std::string text;
};

struct Collected {
    std::vector<Item> items;
    // Flagged records that cannot be spoken, one line each (name and why).
    std::vector<std::string> skipped;
};

// The characters of a message (Windows-1252) as UTF-8, function codes left
// out, line breaks as blanks, runs of blanks as one, trimmed. Empty when nothing is speakable.
std::string speakable_text(const unsigned char* msg, size_t n);

// Walks the Semacode (1), Activity (6) and Page (5) areas of `dev`'s database
// and returns an item for every flagged sequence, activity key and page
// location whose message has speakable text, named as the speech module
// names its recording.
Collected collect(Device& dev);

// Loads the set's Semacode, Page and Activity files from VOC\<set>\ of the
// device's program directory into its (empty) database. False when the set
// has none of them.
bool load_set(Device& dev, const std::string& set);

// A recording as the device writes one in high quality: RIFF wave, A-law,
// 8 bits, 11025 samples/s, mono. `samples` are 16-bit mono at `rate`, which
// must be 11025 or 22050 (halved through a small low-pass filter).
std::vector<uint8_t> alaw_recording(const std::vector<int16_t>& samples, int rate);

struct Packed {
    std::string name;
    std::vector<uint8_t> bytes;
};
// Writes rsp_dir/catalog.txt (name TAB count LF per file) and rsp_dir/WAVS.MAP
// (the bytes in catalog order), each through a temporary name. False with
// `error` set when a name is not a plain file name or a write fails.
bool write_catalog(const std::filesystem::path& rsp_dir, const std::vector<Packed>& files, std::string& error);

// The speech synthesiser, synchronous, one for the whole run.
class Synth {
public:
    Synth() = default;
    ~Synth();
    Synth(const Synth&) = delete;
    Synth& operator=(const Synth&) = delete;
    // English voice at `words_per_minute`. False with `error` set when the
    // synthesiser or its voice cannot be started.
    bool open(int words_per_minute, std::string& error);
    // Speaks UTF-8 text into 16-bit mono samples at rate().
    bool speak(const std::string& text, std::vector<int16_t>& out);
    int rate() const { return rate_; }

private:
    int rate_ = 0;
};

}  // namespace speechgen
}  // namespace lt
