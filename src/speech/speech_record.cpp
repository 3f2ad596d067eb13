// Recording a message: capture from the input device until a key is released
// (or the size limit is near), encode (A-law or GSM 6.10) and hand the bytes to
// the writer thread; the header is rewritten with the lengths at the end.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <system_error>

#include "core/check.h"
#include "core/device.h"
#include "speech/record_file.h"
#include "speech/sound_codec.h"
#include "speech/speech.h"

namespace fs = std::filesystem;

namespace lt {

namespace {

constexpr int kCaptureBuffers = 50;
constexpr size_t kHighBufferSamples = 512;  // 1024 bytes of 16-bit PCM
constexpr size_t kLowBufferSamples = GSM_SAMPLES_PER_BLOCK;
constexpr size_t kMeterSamples = 25;
constexpr size_t kMeterLag = 50;  // samples between the meter's window and the newest sample

// The level meter: 20 characters, '|' for the bar and '-' for the rest.
std::string meter_text(int peak) {
    int bar = std::min(20, (peak * 20 + 26000) / 32768);
    return std::string(static_cast<size_t>(bar), '|') + std::string(static_cast<size_t>(20 - bar), '-');
}

}  // namespace

int Speech::record(int code, int quality) {
    if (dev_.in_random_test()) return 0;
    if (quality < 0) quality = dev_.globals.RecordQuality;
    const bool high = quality != 0;
    const uint8_t c = static_cast<uint8_t>(code);
    const fs::path target = dev_.paths.map_for_write(file_name(&c, 1, 'E'));
    if (target.empty()) return 0;

    if (links.stop_repeat) links.stop_repeat();
    stop_speech();
    wait_player_idle(3000);

    // The previous temporary recording is replaced: removed now, and the new
    // file takes its name only when something was recorded.
    std::error_code ec;
    fs::remove(target, ec);
    fs::path tmp = target;
    tmp += ".rec~";
    FILE* hFile = std::fopen(tmp.c_str(), "wb");
    if (!LT_CHECK(dev_, hFile != nullptr)) return 0;
    auto discard = [&] {
        std::fclose(hFile);
        fs::remove(tmp, ec);
        return 0;
    };
    const std::vector<uint8_t> header0 = recording_header(high, 0);
    if (std::fwrite(header0.data(), 1, header0.size(), hFile) != header0.size()) return discard();

    AudioDevice& audio = dev_.host.audio();
    const int rate = high ? 11025 : 8000;
    std::mutex rm;
    std::condition_variable rcv;
    auto filled = [&] {
        std::lock_guard lock(rm);
        rcv.notify_all();
    };
    if (!audio.open_input(rate, filled)) return discard();

    RecordWriter writer(SINGLE_BUF_SIZE);
    uint64_t data_length = 0;
    SoundEncoder enc;
    if (!enc.open(high ? SoundEncoder::Codec::ALaw : SoundEncoder::Codec::Gsm, rate,
                  [&](const uint8_t* bytes, size_t n) {
                      writer.add(bytes, n);
                      data_length += n;
                  })) {
        audio.close_input();
        return discard();
    }

    const size_t per_block = high ? kHighBufferSamples : kLowBufferSamples;
    std::vector<int16_t> store(per_block * kCaptureBuffers);
    AudioBlock blocks[kCaptureBuffers];
    std::deque<int> lent;  // blocks lent to the device, in the order they fill
    for (int i = 0; i < kCaptureBuffers; ++i) {
        blocks[i].samples = store.data() + per_block * i;
        blocks[i].capacity = per_block;
    }
    for (int i = 0; i < kCaptureBuffers - 1; ++i) {
        audio.add_input(blocks[i]);
        lent.push_back(i);
    }
    int prev = kCaptureBuffers - 1;  // kept back while the meter may look at it

    const bool highlight_was_shown = links.key_highlight ? links.key_highlight(false) : false;
    writer.start(hFile);
    audio.start_input();
    std::string meter = meter_text(0);
    links.message(meter);

    const uint64_t limit = high ? RECORD_LIMIT_HIGH : RECORD_LIMIT_LOW;
    uint64_t samples = 0, captured = 0;
    constexpr size_t kRecent = kMeterSamples + kMeterLag;
    int16_t recent[kRecent] = {};  // the newest samples, a ring
    size_t recent_pos = 0;
    size_t fresh = 0;  // samples since the meter was last drawn
    bool stop = false;
    // The orderly shutdown unwinds from inside a wait: leave nothing behind.
    auto abandon = [&] {
        links.message("");
        audio.reset_input();
        audio.close_input();
        enc.finish();
        writer.close();
        discard();
        if (links.key_highlight && highlight_was_shown) links.key_highlight(true);
    };
    try {
        while (!stop) {
            dev_.idle_step(false);
            int key = links.next_key();
            if (key != -1 && (key & 0x8000)) break;
            {
                std::unique_lock lock(rm);
                rcv.wait_for(lock, std::chrono::milliseconds(70),
                             [&] { return !lent.empty() && blocks[lent.front()].done.load(); });
            }
            while (!stop && !lent.empty() && blocks[lent.front()].done) {
                const int i = lent.front();
                lent.pop_front();
                size_t n = blocks[i].count;
                // Never beyond the limit: high quality counts the 16-bit bytes
                // captured, low quality the GSM bytes they become (whole blocks).
                const uint64_t room = limit - captured;
                n = static_cast<size_t>(std::min<uint64_t>(
                    n, high ? room / 2 : room / GSM_BLOCK_ALIGN * GSM_SAMPLES_PER_BLOCK));
                enc.write(blocks[i].samples, n);
                samples += n;
                captured = high ? samples * 2 : samples / GSM_SAMPLES_PER_BLOCK * GSM_BLOCK_ALIGN;
                for (size_t k = n > kRecent ? n - kRecent : 0; k < n; ++k)
                    recent[recent_pos++ % kRecent] = blocks[i].samples[k];
                fresh += n;
                audio.add_input(blocks[prev]);
                lent.push_back(prev);
                prev = i;
                if (limit - captured < 100) stop = true;
            }
            if (fresh >= kRecent) {
                // The oldest kMeterSamples of the ring end kMeterLag behind the newest.
                fresh = 0;
                int peak = 0;
                for (size_t k = 0; k < kMeterSamples; ++k)
                    peak = std::max(peak, std::abs(int{recent[(recent_pos + k) % kRecent]}));
                std::string m = meter_text(peak);
                if (m != meter) links.message(meter = m);
            }
        }
    } catch (...) {
        abandon();
        throw;
    }
    links.message("");

    audio.reset_input();
    audio.close_input();
    enc.finish();
    const bool written = writer.close();
    LT_CHECK(dev_, written);
    if (links.key_highlight && highlight_was_shown) links.key_highlight(true);

    if (!written || data_length == 0) return discard();
    const std::vector<uint8_t> header = recording_header(high, static_cast<uint32_t>(data_length));
    bool ok = std::fseek(hFile, 0, SEEK_SET) == 0 &&
              std::fwrite(header.data(), 1, header.size(), hFile) == header.size();
    ok = (std::fclose(hFile) == 0) && ok;
    if (ok) fs::rename(tmp, target, ec);
    if (!ok || ec) {
        fs::remove(tmp, ec);
        dev_.error_beep();
        return 0;
    }
    return 1;
}

}  // namespace lt
