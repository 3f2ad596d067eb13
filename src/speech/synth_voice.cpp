/*
 * Turns message text into a spoken recording with the espeak-ng library, loaded at run time.
 * speakable_text reduces a message to plain UTF-8 words, SynthVoice::open loads and sets up the
 * library once and remembers a failure, and SynthVoice::recording synthesizes into a sample vector
 * through collect_samples. alaw_recording then brings 22050 Hz output down to 11025 Hz and wraps
 * the A-law bytes in the high-quality recording header. recording yields nothing until open has
 * set the rate.
 */
#include "speech/synth_voice.h"

#include <dlfcn.h>

#include <cstring>

#include "core/cp1252.h"
#include "core/message.h"
#include "speech/record_file.h"
#include "speech/sound_codec.h"

namespace lt {

// Reads up to n bytes or the first NUL; function elements are skipped and leave one blank, control
// characters and DEL become blanks, runs of blanks shrink to one, and both ends are trimmed.
std::string speakable_text(const unsigned char* msg, size_t n) {
    std::string text;
    size_t i = 0;
    while (i < n && msg[i] != 0) {
        const int fn = function_element_length(msg + i, n - i);
        if (fn > 0) {
            i += size_t(fn);
            // A function between two words still separates them.
            if (!text.empty() && text.back() != ' ') text += ' ';
            continue;
        }
        unsigned char c = msg[i++];
        if (c < 0x20 || c == 0x7F) c = ' ';
        if (c == ' ' && !text.empty() && text.back() == ' ') continue;  // one blank between words
        text += char(c);
    }
    size_t a = text.find_first_not_of(' ');
    // All-blank text gives an empty string, which recording refuses.
    if (a == std::string::npos) return {};
    text = text.substr(a, text.find_last_not_of(' ') - a + 1);
    // The text is gathered in code page 1252 and converted to UTF-8 only at the end, since the
    // library is called with UTF-8 input.
    return cp1252_to_utf8(text);
}

std::vector<uint8_t> alaw_recording(const std::vector<int16_t>& samples, int rate) {
    std::vector<int16_t> s11;
    if (rate == 22050) {
        // Halve the rate: a [1 2 1]/4 low-pass keeps the upper band from
        // folding back into the speech.
        s11.reserve(samples.size() / 2 + 1);
        // Each output sample is (s[i-1] + 2*s[i] + s[i+1]) / 4 at even i: 100, 200, 300 give (100
        // + 400 + 300) / 4 = 200; at the ends the missing neighbour is the sample itself.
        for (size_t i = 0; i < samples.size(); i += 2) {
            const int prev = i > 0 ? samples[i - 1] : samples[i];
            const int next = i + 1 < samples.size() ? samples[i + 1] : samples[i];
            s11.push_back(int16_t((prev + 2 * samples[i] + next) / 4));
        }
    } else {
        // Any other rate is kept as it is and encoded as 11025 Hz.
        s11 = samples;
    }
    std::vector<uint8_t> data;
    SoundEncoder enc;
    if (!enc.open(SoundEncoder::Codec::ALaw, 11025, [&](const uint8_t* b, size_t n) { data.insert(data.end(), b, b + n); }))
        return {};
    enc.write(s11.data(), s11.size());
    enc.finish();
    // The header is written with the final data length and followed by the encoded bytes.
    std::vector<uint8_t> file = recording_header(true, uint32_t(data.size()));
    file.insert(file.end(), data.begin(), data.end());
    return file;
}

// ---- the library, loaded at run time ---------------------------------------------------

namespace {

// The few declarations of espeak-ng's speak_lib.h that are used.
enum { AUDIO_OUTPUT_SYNCHRONOUS = 2, POS_CHARACTER = 1, espeakRATE = 1, EE_OK = 0 };
constexpr unsigned espeakCHARS_UTF8 = 1, espeakENDPAUSE = 0x1000;
struct Event {
    int type;
    unsigned unique_identifier;
    int text_position, length, audio_position, sample;
    void* user_data;
};
using SynthCallback = int (*)(short*, int, Event*);

// Appends each chunk to the vector passed as user data to Synth; returning 0 lets synthesis go on.
int collect_samples(short* wav, int n, Event* events) {
    if (wav && n > 0 && events && events->user_data) {
        auto* out = static_cast<std::vector<int16_t>*>(events->user_data);
        out->insert(out->end(), wav, wav + n);
    }
    return 0;
}

}  // namespace

struct SynthVoice::Api {
    int (*Initialize)(int, int, const char*, int) = nullptr;
    void (*SetSynthCallback)(SynthCallback) = nullptr;
    int (*SetVoiceByName)(const char*) = nullptr;
    int (*SetParameter)(int, int, int) = nullptr;
    int (*Synth)(const void*, size_t, unsigned, int, unsigned, unsigned, unsigned*, void*) = nullptr;
    int (*Synchronize)() = nullptr;
    int (*Terminate)() = nullptr;
};

SynthVoice::SynthVoice() = default;

SynthVoice::~SynthVoice() {
    // Terminate is called only when Initialize succeeded, which is when rate_ is positive.
    if (rate_ > 0 && api_ && api_->Terminate) api_->Terminate();
    if (lib_) dlclose(lib_);
}

bool SynthVoice::open(std::string& error) {
    if (rate_ > 0) return true;
    // A failure is kept, so later calls return the same message without loading again.
    if (!failed_.empty()) {
        error = failed_;
        return false;
    }
    auto fail = [&](const std::string& why) {
        failed_ = error = why;
        return false;
    };
    for (const char* name : {"libespeak-ng.so.1", "libespeak-ng.so"}) {
        // Kept mapped after dlclose: the library keeps a few buffers of its
        // own for the life of the process, and they must stay its own.
        lib_ = dlopen(name, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
        if (lib_) break;
    }
    if (!lib_) return fail("the espeak-ng library is not installed");
    api_ = std::make_unique<Api>();
    auto sym = [&](auto& fn, const char* name) {
        fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(lib_, name));
        return fn != nullptr;
    };
    if (!sym(api_->Initialize, "espeak_Initialize") || !sym(api_->SetSynthCallback, "espeak_SetSynthCallback") ||
        !sym(api_->SetVoiceByName, "espeak_SetVoiceByName") || !sym(api_->SetParameter, "espeak_SetParameter") ||
        !sym(api_->Synth, "espeak_Synth") || !sym(api_->Synchronize, "espeak_Synchronize") ||
        !sym(api_->Terminate, "espeak_Terminate"))
        return fail("the espeak-ng library lacks its speech functions");
    // Synchronous output hands samples to the callback during Synth; the sample rate it returns
    // must be 22050 or 11025.
    const int rate = api_->Initialize(AUDIO_OUTPUT_SYNCHRONOUS, 0, nullptr, 0);
    if (rate != 22050 && rate != 11025) {
        // A library that started at some other rate is shut down before the failure is reported.
        if (rate > 0) api_->Terminate();
        return fail("the espeak-ng voice data is not installed");
    }
    rate_ = rate;
    api_->SetSynthCallback(collect_samples);
    if (api_->SetVoiceByName("en-us") != EE_OK && api_->SetVoiceByName("en") != EE_OK)
        return fail("espeak-ng has no English voice");
    api_->SetParameter(espeakRATE, SYNTH_WORDS_PER_MINUTE, 0);
    return true;
}

std::vector<uint8_t> SynthVoice::recording(const std::string& utf8_text) {
    if (rate_ <= 0 || utf8_text.empty()) return {};
    std::vector<int16_t> samples;
    // The length includes the terminating NUL, and the sample vector rides along as user data to
    // collect_samples.
    const int r = api_->Synth(utf8_text.c_str(), utf8_text.size() + 1, 0, POS_CHARACTER, 0,
                              espeakCHARS_UTF8 | espeakENDPAUSE, nullptr, &samples);
    // Synchronize waits for synthesis to finish; any error or an empty result gives no recording.
    if (r != EE_OK || api_->Synchronize() != EE_OK || samples.empty()) return {};
    return alaw_recording(samples, rate_);
}

}  // namespace lt
