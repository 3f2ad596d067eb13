// Recordings on disk: delete, copy, move, copy between user areas, delete by
// item, import a sound file; the speech menu's test message and the prompt
// recorder's operations.
#include <sndfile.h>

#include <algorithm>
#include <cstring>
#include <system_error>

#include "core/device.h"
#include "speech/record_file.h"
#include "speech/sound_header.h"
#include "speech/speech.h"

namespace fs = std::filesystem;

namespace lt {

namespace {

// Uppercase hex digits that hex_byte indexes with a 4-bit value.
constexpr char kHex[] = "0123456789ABCDEF";

// Two uppercase hex digits of the low byte, high nibble first: 0x3A gives "3A"; bits above 8 are
// masked away.
std::string hex_byte(int b) { return {kHex[(b >> 4) & 0x0F], kHex[b & 0x0F]}; }

// Compares ASCII letters without case and leaves other bytes as they are; an empty prefix matches
// every name, which is how delete_recordings removes all files of an area.
bool starts_with_nocase(const std::string& s, const std::string& prefix) {
    if (s.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        unsigned char a = s[i], b = prefix[i];
        if (a >= 'a' && a <= 'z') a -= 32;
        if (b >= 'a' && b <= 'z') b -= 32;
        if (a != b) return false;
    }
    return true;
}

// Returns the extension with its dot and ASCII capitals lowered, so "SONG.MP3" gives ".mp3"; a
// name without an extension gives an empty string.
std::string lower_extension(const fs::path& p) {
    std::string e = p.extension().string();
    for (char& ch : e)
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch + 32);
    return e;
}

// Decodes a compressed sound file (MP3 and whatever else the codec library
// reads) into 16-bit samples; false when it cannot.
bool decode_any(const fs::path& path, std::vector<int16_t>& out, int& rate, int& channels) {
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f) return false;
    // Only mono or stereo between 1000 and 192000 Hz is read; anything else closes the file and
    // fails.
    bool ok = info.channels >= 1 && info.channels <= 2 && info.samplerate >= 1000 && info.samplerate <= 192000;
    if (ok) {
        int16_t buf[8192];
        sf_count_t n;
        // Asks for a whole number of frames, so a stereo pair is never split between two reads.
        while ((n = sf_read_short(f, buf, 8192 - 8192 % info.channels)) > 0) {
            out.insert(out.end(), buf, buf + n);
            // Fails once the decoded samples would exceed 0x3FFFFF00 bytes of 16-bit data.
            if (out.size() > 0x3FFFFF00u / 2) {  // keeps within one wave file
                ok = false;
                break;
            }
        }
        rate = info.samplerate;
        channels = info.channels;
    }
    sf_close(f);
    // A file that decodes to no samples counts as a failure.
    return ok && !out.empty();
}

}  // namespace

int Speech::delete_recording(const uint8_t* codes, int numcodes, int type) {
    fs::path p = dev_.paths.map(file_name(codes, numcodes, type));
    std::error_code ec;
    // Errors land in ec instead of throwing, so a missing file or an unmapped name both give 0.
    return !p.empty() && fs::remove(p, ec) ? 1 : 0;
}

int Speech::copy_recording(const uint8_t* from, int from_count, const uint8_t* to, int to_count, int type) {
    const fs::path src = dev_.paths.map(file_name(from, from_count, type));
    const fs::path dst = dev_.paths.map_for_write(file_name(to, to_count, type));
    std::error_code ec;
    // The source must be an existing regular file, and both names must map to paths.
    if (src.empty() || dst.empty() || !fs::is_regular_file(src, ec)) return 0;
    // Playback is stopped, with up to three seconds for the player to go idle, before any file is
    // replaced; the wait's result is not checked.
    stop_speech();
    wait_player_idle(3000);
    // When both names are the same file the copy is skipped and counted as done; a missing target
    // makes equivalent report an error and return false, so the copy goes ahead.
    if (fs::equivalent(src, dst, ec)) return 1;
    return copy_file_atomic(src, dst) ? 1 : 0;
}

int Speech::move_recording(int code, const uint8_t* to, int to_count, int type) {
    const uint8_t c = static_cast<uint8_t>(code);
    // The source is always the temporary 'E' recording of `code`, whatever `type` the target has.
    const fs::path src = dev_.paths.map(file_name(&c, 1, 'E'));
    const fs::path dst = dev_.paths.map_for_write(file_name(to, to_count, type));
    std::error_code ec;
    // Without a new recording the target stays as it is.
    if (src.empty() || dst.empty() || !fs::is_regular_file(src, ec)) return 0;
    stop_speech();
    wait_player_idle(3000);
    fs::rename(src, dst, ec);  // replaces the target in one step
    if (ec) {
        // When rename fails, copy and then remove; a failed removal still returns 1 and leaves the
        // source in place.
        if (!copy_file_atomic(src, dst)) return 0;
        fs::remove(src, ec);
    }
    return 1;
}

int Speech::copy_area_recordings(int from_area, int to_area) {
    // Copying an area onto itself does nothing and returns 0.
    if (from_area == to_area) return 0;
    const std::string from_dir = "RSP\\" + std::to_string(from_area);
    const std::string to_dir = "RSP\\" + std::to_string(to_area) + "\\";
    const fs::path dir = dev_.paths.map(from_dir);
    std::error_code ec;
    if (dir.empty() || !fs::is_directory(dir, ec)) return 0;
    std::vector<fs::path> files;
    // Only regular files at the top of "RSP\<from>" are listed, and the listing stops at the first
    // directory error; the list is taken before speech is stopped.
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file(ec)) files.push_back(it->path());
    stop_speech();
    wait_player_idle(3000);
    int copied = 0;
    for (const fs::path& f : files) {
        // Each file keeps its name under "RSP\<to>\"; failed copies are simply not counted.
        const fs::path dst = dev_.paths.map_for_write(to_dir + f.filename().string());
        if (!dst.empty() && copy_file_atomic(f, dst)) ++copied;
    }
    return copied;
}

int Speech::delete_recordings(int type, int number, int area) {
    // An area of 0 or less means the current user area, as in file_name.
    if (area <= 0) area = current_area();
    const fs::path dir = dev_.paths.map("RSP\\" + std::to_string(area));
    std::string prefix;
    if (type & 0xFF) prefix += static_cast<char>(type & 0xFF);
    // The item number is written as its low six bits, then the bits above them: type 'A' with
    // number 133 gives "A" + "05" + "02" = "A0502".
    if (number >= 0) prefix += hex_byte(number & 0x3F) + hex_byte((number >> 6) & 0xFF);
    std::error_code ec;
    if (dir.empty() || !fs::is_directory(dir, ec)) return 0;
    std::vector<fs::path> victims;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file(ec) && starts_with_nocase(it->path().filename().string(), prefix))
            victims.push_back(it->path());
    int n = 0;
    // Files that cannot be removed are left and not counted.
    for (const fs::path& p : victims)
        if (fs::remove(p, ec)) ++n;
    return n;
}

int Speech::import_sound(int code) {
    // The random test mode never opens the file dialog.
    if (dev_.in_random_test()) return 0;
    FileDialogRequest req;
    req.save = false;
    req.title = dev_.txt(_IMPSND360);
    req.filter = std::string(dev_.txt(_SNDFILES361)) + " (*.wav;*.mp3;*.wma)";
    req.directory = dev_.paths.home().string();
    std::optional<std::string> chosen = dev_.host.file_dialog(req);
    // A cancelled dialog returns 0 without a beep.
    if (!chosen) return 0;
    const fs::path src(*chosen);
    const uint8_t c = static_cast<uint8_t>(code);
    const fs::path dst = dev_.paths.map_for_write(file_name(&c, 1, 'E'));
    std::error_code ec;
    if (dst.empty() || !fs::is_regular_file(src, ec)) {
        dev_.error_beep();
        return 0;
    }
    FileSource head;
    uint8_t riff[4] = {};
    // Only the first four bytes are read; a file starting with "RIFF" is taken as wave data and
    // copied unchanged.
    bool is_riff = head.open(src.c_str()) && head.read_at(0, riff, 4) == 4 && std::memcmp(riff, "RIFF", 4) == 0;
    head.close();
    if (is_riff) {
        if (copy_file_atomic(src, dst)) return 1;
        dev_.error_beep();
        return 0;
    }
    // A compressed file is stored decoded; the device plays only wave data
    // and would take the compressed bytes for raw samples.
    std::vector<int16_t> pcm;
    int rate = 0, channels = 0;
    if (decode_any(src, pcm, rate, channels)) {
        if (write_pcm_wave(dst, pcm, rate, channels)) return 1;
        dev_.error_beep();
        return 0;
    }
    const std::string ext = lower_extension(src);
    // An MP3 or WMA file that did not decode is refused instead of being stored as raw samples.
    if (ext == ".mp3" || ext == ".wma") {
        dev_.error_beep();
        return 0;
    }
    // Headerless sound data: kept as it is and played as raw PCM.
    if (copy_file_atomic(src, dst)) return 1;
    dev_.error_beep();
    return 0;
}

// ---- the speech menu's test message ---------------------------------------------

int Speech::test_message_record() { return record(0, -1); }

void Speech::test_message_play() {
    const uint8_t code = 0;
    // The test message is the 'E' recording of code 0, the file that test_message_record writes.
    speak(&code, 1, 'E', 0);
}

void Speech::test_message_discard() {
    const uint8_t code = 0;
    delete_recording(&code, 1, 'E');
}

// ---- prompt recorder ----------------------------------------------------------------

PromptRecorder::PromptRecorder(Speech& speech, const SpeechBlock& item, int* flags)
    : speech_(speech), item_(item), flags_(flags), saved_flags_(flags ? *flags : 0) {}

// record removes the temporary file before capturing, so a failed take also leaves no earlier take
// behind.
int PromptRecorder::record() {
    // A new take replaces the previous one; prompts are always low quality.
    recorded_ = speech_.record(TEMP_CODE, 0) == 1;
    return recorded_ ? 1 : 0;
}

void PromptRecorder::listen() {
    // Stopping first makes the new request play at once instead of queueing behind current speech.
    speech_.stop_speech();
    if (recorded_) {
        const uint8_t code = TEMP_CODE;
        speech_.speak(&code, 1, 'E', 0);
    } else {
        // The item's codes are cut to DB_MAX_ICONS, so a sixth code byte is never used in the
        // name.
        speech_.speak(item_.codes, std::min<int>(item_.numcodes, Speech::DB_MAX_ICONS), item_.type, 0);
    }
}

void PromptRecorder::erase() {
    const uint8_t code = TEMP_CODE;
    speech_.delete_recording(&code, 1, 'E');
    recorded_ = false;
}

int PromptRecorder::ok() {
    // The move's result is ignored: ok returns 1 even when the recording could not be stored.
    if (recorded_)
        speech_.move_recording(TEMP_CODE, item_.codes, std::min<int>(item_.numcodes, Speech::DB_MAX_ICONS),
                               item_.type);
    recorded_ = false;
    return 1;
}

int PromptRecorder::cancel() {
    // Erasing also runs when nothing was recorded; the flags return to their value from
    // construction.
    erase();
    if (flags_) *flags_ = saved_flags_;
    return 0;
}

}  // namespace lt
