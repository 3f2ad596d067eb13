/*
 * Prepares recorded speech: load_set loads a stock set's semacode, page and activity areas through
 * the device's vocabulary files, and collect pairs the recording file name of each record whose
 * flag has bit 0 set with its speakable text. write_catalog packs the finished recordings into
 * WAVS.MAP, with a catalog.txt that lists name and size in the same order. Synth wraps espeak-ng
 * in synchronous mode; open must succeed before speak, which gathers samples into the caller's
 * vector through a callback.
 */
#include "speechgen.h"

#include <espeak-ng/speak_lib.h>

#include <cstring>

#include "core/buffers.h"
#include "core/cp1252.h"
#include "core/device.h"
#include "core/message.h"
#include "core/paths.h"
#include "dbase/database.h"
#include "dbase/vocab_files.h"
#include "speech/record_file.h"
#include "speech/sound_codec.h"
#include "speech/speech.h"

namespace fs = std::filesystem;

namespace lt::speechgen {

bool load_set(Device& dev, const std::string& set) {
    VocabFiles& f = *dev.files;
    if (!f.DbSelectSet(set)) return false;
    int loaded = 0;
    bool refused = false;
    for (int area : {DB_AREA_SEMACODE, DB_AREA_PAGE, DB_AREA_ACT}) {
        const int r = f.DbLoadArea(area, 1);
        if (r > 0) ++loaded;
        if (r < 0) refused = true;
    }
    f.DbSelectSet("");
    // Succeeds only when at least one area loaded and none was refused; an area that reports 0
    // counts as neither.
    return loaded > 0 && !refused;
}

namespace {

// The speech type of a flagged record of `area` with key `key`, 0 when the
// record is not one that speaks (page and activity headers and the like).
int speech_type(int area, const uint8_t* key, int len) {
    // Whether a record speaks is decided by area and key shape alone: semacode keys of 1 to
    // DB_MAX_ICONS bytes, activity keys of 4 bytes and page keys of 3 bytes, the last two only
    // when their first byte is below 0x40.
    switch (area) {
        case DB_AREA_SEMACODE: return len >= 1 && len <= Speech::DB_MAX_ICONS ? 'M' : 0;
        case DB_AREA_ACT: return len == 4 && key[0] < 0x40 ? 'A' : 0;   // activity lo, hi, frame, key
        case DB_AREA_PAGE: return len == 3 && key[0] < 0x40 ? 'P' : 0;  // page lo, hi, location
        default: return 0;
    }
}

std::string hex_key(const uint8_t* key, int len) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string s;
    for (int i = 0; i < len; ++i) {
        // Two uppercase hex digits per byte, so the bytes 0x01, 0xAB give 01AB.
        s += kHex[key[i] >> 4];
        s += kHex[key[i] & 0x0F];
    }
    return s;
}

}  // namespace

Collected collect(Device& dev) {
    Collected out;
    Database& db = *dev.db;
    for (int area : {DB_AREA_SEMACODE, DB_AREA_ACT, DB_AREA_PAGE}) {
        // Scans each area once for every possible first key byte, so each record is visited once
        // per area.
        for (int first = 0; first < 256; ++first) {
            const uint8_t prefix[1] = {uint8_t(first)};
            if (db.DbScanPrefix(prefix, 1, nullptr, area) <= 0) continue;
            uint8_t key[DB_MAX_KEY];
            int klen = 0;
            while (db.DbNextMatch(prefix, 1, key, &klen) == 1) {
                unsigned char* msg = nullptr;
                int flag = 0;
                const int n = db.DbGetBytes(area, key, klen, &msg, nullptr, nullptr, &flag, nullptr);
                std::string text = n > 0 && msg ? speakable_text(msg, size_t(n)) : std::string();
                // The buffer is freed before the flag test, so that skipped records release it
                // too.
                if (msg) dev.buffers->buffer_free(&msg);
                if (!(flag & 1)) continue;
                const int type = speech_type(area, key, klen);
                const std::string where = "area " + std::to_string(area) + " key " + hex_key(key, klen);
                if (!type) {
                    out.skipped.push_back(where + ": flagged, but not a record that speaks");
                    continue;
                }
                std::string name = dev.speech->file_name(key, klen, type, 1);
                // Keeps only the part after the last backslash; with no backslash, rfind gives
                // npos, npos + 1 wraps to 0, and the whole name is kept.
                name = name.substr(name.rfind('\\') + 1);
                if (text.empty()) {
                    out.skipped.push_back(name + " (" + where + "): flagged, but the message has no text");
                    continue;
                }
                out.items.push_back({name, text});
            }
        }
    }
    return out;
}

bool write_catalog(const fs::path& rsp_dir, const std::vector<Packed>& files, std::string& error) {
    std::string catalog;
    std::vector<uint8_t> map;
    for (const Packed& p : files) {
        // A tab separates name and size in the catalog, so names that hold one are refused.
        if (!is_plain_file_name(p.name) || p.name.find('\t') != std::string::npos) {
            error = "not a plain file name: \"" + p.name + "\"";
            return false;
        }
        // WAVS.MAP holds the files' bytes back to back in catalog order; with sizes 100 and 50,
        // the second recording starts at byte 100.
        catalog += p.name + "\t" + std::to_string(p.bytes.size()) + "\n";
        map.insert(map.end(), p.bytes.begin(), p.bytes.end());
    }
    if (catalog.size() + map.size() + 1 > VocabFiles::kMaxCatalog) {
        error = "the recordings are larger than the device unpacks (" + std::to_string(map.size()) + " bytes)";
        return false;
    }
    std::error_code ec;
    fs::create_directories(rsp_dir, ec);
    // The data first: a catalog never names bytes that are not there.
    if (!write_file_atomic(rsp_dir / "WAVS.MAP", map.data(), map.size()) ||
        !write_file_atomic(rsp_dir / "catalog.txt", catalog.data(), catalog.size())) {
        error = "cannot write into " + rsp_dir.string();
        return false;
    }
    return true;
}

// ---- synthesiser ----------------------------------------------------------------

namespace {
int collect_samples(short* wav, int n, espeak_EVENT* events) {
    if (wav && n > 0 && events && events->user_data)
        static_cast<std::vector<int16_t>*>(events->user_data)->insert(
            static_cast<std::vector<int16_t>*>(events->user_data)->end(), wav, wav + n);
    return 0;
}
}  // namespace

Synth::~Synth() {
    if (rate_ > 0) espeak_Terminate();
}

bool Synth::open(int words_per_minute, std::string& error) {
    rate_ = espeak_Initialize(AUDIO_OUTPUT_SYNCHRONOUS, 0, nullptr, 0);
    if (rate_ <= 0) {
        rate_ = 0;
        error = "the speech synthesiser (espeak-ng) cannot start: are its data files installed?";
        return false;
    }
    // espeak_Initialize returns the output sample rate; only 22050 and 11025 are accepted.
    if (rate_ != 22050 && rate_ != 11025) {
        error = "the speech synthesiser speaks at " + std::to_string(rate_) + " samples/s, not 22050";
        return false;
    }
    espeak_SetSynthCallback(collect_samples);
    if (espeak_SetVoiceByName("en-us") != EE_OK && espeak_SetVoiceByName("en") != EE_OK) {
        error = "the speech synthesiser has no English voice";
        return false;
    }
    espeak_SetParameter(espeakRATE, words_per_minute, 0);
    return true;
}

bool Synth::speak(const std::string& text, std::vector<int16_t>& out) {
    out.clear();
    if (rate_ <= 0) return false;
    // The length includes the terminating zero; &out is the user data that collect_samples appends
    // to, and espeak_Synchronize waits until every sample has arrived.
    const espeak_ERROR r = espeak_Synth(text.c_str(), text.size() + 1, 0, POS_CHARACTER, 0,
                                        espeakCHARS_UTF8 | espeakENDPAUSE, nullptr, &out);
    if (r != EE_OK || espeak_Synchronize() != EE_OK) return false;
    return !out.empty();
}

}  // namespace lt::speechgen
