// Recorded speech for a stock vocabulary set: which records speak (those with
// the recorded flag), what they say, the recordings in the device's
// high-quality format, and the packed catalog.txt + WAVS.MAP of the set.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "speech/synth_voice.h"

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

// The speakable text of a message and the device's recording format are the
// device's own (speech/synth_voice.h): a recording made on the device from a
// message's text is the same as one made here.
using ::lt::speakable_text;
using ::lt::alaw_recording;

// Walks the Semacode (1), Activity (6) and Page (5) areas of `dev`'s database
// and returns an item for every flagged sequence, activity key and page
// location whose message has speakable text, named as the speech module
// names its recording.
Collected collect(Device& dev);

// Loads the set's Semacode, Page and Activity files from VOC\<set>\ of the
// device's program directory into its (empty) database. False when the set
// has none of them.
bool load_set(Device& dev, const std::string& set);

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
