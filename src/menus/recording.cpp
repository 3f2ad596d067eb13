// Recordings of stored messages from the editing screens: recorded through
// the speech module with its level meter while the key is held, or made from
// the message text by the synthetic voice.
#include <filesystem>

#include "core/device.h"
#include "core/paths.h"
#include "menus/menu.h"
#include "speech/speech.h"
#include "speech/synth_voice.h"
#include "vocab/functions.h"

namespace lt {

namespace {

void drop_temporary(Speech& s) {
    const uint8_t code = PromptRecorder::TEMP_CODE;
    s.delete_recording(&code, 1, 'E');
}

}  // namespace

// Records into the temporary recording while the item's key is held; the
// caller moves it under the item's name when the item is saved.
bool Menus::record_item(const uint8_t*, int, int) {
    if (dev_.in_random_test()) {
        notify(t(_RECDOFF364));
        return false;
    }
    prompt(t(_RECHOLD355));
    const int recorded = dev_.speech->record(PromptRecorder::TEMP_CODE, -1);
    if (!recorded) {
        drop_temporary(*dev_.speech);
        notify(t(_RECNONE357));
        return false;
    }
    return true;
}

// The synthetic voice speaks the message's words (functions left out) into
// the temporary recording; quiet: no beep or message when it cannot.
bool Menus::synthesize_temporary(const std::string& message, bool quiet) {
    const std::string text = speakable_text(reinterpret_cast<const unsigned char*>(message.data()), message.size());
    auto refuse = [&](int text_id) {
        if (!quiet) {
            dev_.error_beep();
            if (text_id >= 0) notify(t(text_id));
        }
        return false;
    };
    if (text.empty()) return refuse(_NOWORDS2024);
    if (!voice_) voice_ = std::make_unique<SynthVoice>();
    std::string why;
    if (!voice_->open(why)) return refuse(_NOVOICE2023);
    const std::vector<uint8_t> bytes = voice_->recording(text);
    const uint8_t code = PromptRecorder::TEMP_CODE;
    const std::filesystem::path path = dev_.paths.map_for_write(dev_.speech->file_name(&code, 1, 'E'));
    if (bytes.empty() || path.empty()) return refuse(-1);
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (!write_file_atomic(path, bytes.data(), bytes.size())) return refuse(-1);
    return true;
}

bool Menus::synthesize_item(const std::string& message) { return synthesize_temporary(message, false); }

// A message saved without a recording gets one from its text when the PC
// preference asks for it and a voice is there (the editing screens' own item
// says why when it cannot).
bool Menus::auto_recording(const std::string& message) {
    if (!dev_.host.auto_recordings() || dev_.in_random_test()) return false;
    return synthesize_temporary(message, true);
}

void Menus::drop_new_recording() { drop_temporary(*dev_.speech); }

}  // namespace lt
