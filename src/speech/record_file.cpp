/*
 * Builds wave headers for recordings and plain PCM files, and runs the background recording
 * writer. The writer shares three buffers with its thread under m_. add fills bufs_[current_] and
 * marks it dirty when full, and run writes bufs_[prev_] with the lock released. Both indices
 * advance modulo 3, so buffers reach the file in the order they were filled. start must come
 * before add, which does nothing without a running thread, and close drains every dirty buffer
 * before joining.
 */
#include "speech/record_file.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <system_error>

#include "core/paths.h"
#include "core/le_bytes.h"
#include "speech/sound_header.h"

namespace fs = std::filesystem;

namespace lt {

namespace {
using le::put16;
using le::put32;
using le::put_id;
}  // namespace

std::vector<uint8_t> recording_header(bool high, uint32_t data_length) {
    std::vector<uint8_t> fmt;
    if (high) {
        put16(fmt, WAVE_FORMAT_ALAW);
        put16(fmt, 1);
        put32(fmt, 11025);
        put32(fmt, 11025);
        put16(fmt, 1);
        put16(fmt, 8);
        put16(fmt, 0);
    } else {
        put16(fmt, WAVE_FORMAT_GSM610);
        put16(fmt, 1);
        put32(fmt, 8000);
        put32(fmt, 1625);
        put16(fmt, GSM_BLOCK_ALIGN);
        put16(fmt, 0);
        put16(fmt, 2);
        put16(fmt, GSM_SAMPLES_PER_BLOCK);
    }
    std::vector<uint8_t> h;
    // For high quality with 1000 data bytes, the RIFF size is 18 + 32 + 1000 = 1050 and the header
    // is 58 bytes.
    put_id(h, "RIFF");
    // Everything after this field: "WAVE", the three chunk headers, the
    // format block, the fact value and the data.
    put32(h, static_cast<uint32_t>(fmt.size()) + 32 + data_length);
    put_id(h, "WAVE");
    put_id(h, "fmt ");
    put32(h, static_cast<uint32_t>(fmt.size()));
    h.insert(h.end(), fmt.begin(), fmt.end());
    put_id(h, "fact");
    put32(h, 4);
    put32(h, data_length);
    put_id(h, "data");
    put32(h, data_length);
    return h;
}

bool write_pcm_wave(const fs::path& path, const std::vector<int16_t>& samples, int rate, int channels) {
    const uint64_t bytes = uint64_t{samples.size()} * 2;
    // The cap keeps 36 + bytes within 32 bits. Fewer than one channel is refused.
    if (bytes > 0x7FFFFF00u || channels < 1) return false;
    std::vector<uint8_t> out;
    out.reserve(44 + bytes);
    put_id(out, "RIFF");
    // 1000 mono samples at 8000 Hz give 2000 data bytes, RIFF size 2036, byte rate 16000 and block
    // alignment 2, in a 2044-byte file.
    put32(out, static_cast<uint32_t>(36 + bytes));
    put_id(out, "WAVE");
    put_id(out, "fmt ");
    put32(out, 16);
    put16(out, WAVE_FORMAT_PCM);
    put16(out, static_cast<uint32_t>(channels));
    put32(out, static_cast<uint32_t>(rate));
    put32(out, static_cast<uint32_t>(rate * channels * 2));
    put16(out, static_cast<uint32_t>(channels * 2));
    put16(out, 16);
    put_id(out, "data");
    put32(out, static_cast<uint32_t>(bytes));
    for (int16_t s : samples) put16(out, static_cast<uint16_t>(s));
    return write_file_atomic(path, out.data(), out.size());
}

bool copy_file_atomic(const fs::path& from, const fs::path& to) {
    std::string bytes;
    return read_file(from, bytes) && write_file_atomic(to, bytes.data(), bytes.size());
}

// ---- RecordWriter ------------------------------------------------------------

RecordWriter::RecordWriter(size_t buffer_size) : buf_size_(buffer_size) {
    // All three buffers are allocated once here; start only resets their sizes.
    for (Buf& b : bufs_) b.data = std::make_unique<uint8_t[]>(buf_size_);
}

RecordWriter::~RecordWriter() { close(); }

void RecordWriter::start(FILE* file) {
    // Joins any earlier writer thread before the shared state is reset.
    close();
    std::lock_guard lock(m_);
    file_ = file;
    for (Buf& b : bufs_) b.size = 0, b.dirty = false;
    current_ = prev_ = 0;
    failed_ = false;
    written_ = 0;
    active_ = true;
    thread_ = std::thread([this] { run(); });
}

void RecordWriter::run() {
    std::unique_lock lock(m_);
    for (;;) {
        Buf& b = bufs_[prev_];
        if (b.dirty) {
            const size_t size = b.size;
            // The write runs unlocked so add can keep filling the other buffers. This buffer stays
            // dirty meanwhile, so add cannot reuse it.
            lock.unlock();
            size_t bytes_written = std::fwrite(b.data.get(), 1, size, file_);
            lock.lock();
            if (bytes_written != size) failed_ = true;
            // Counts only bytes actually written, so after a short write the total is below what
            // add received.
            written_ += bytes_written;
            b.size = 0;
            b.dirty = false;
            prev_ = (prev_ + 1) % 3;
            cv_.notify_all();
            continue;
        }
        // Exits only when no dirty buffer remains, so everything close marked is written first.
        if (!active_) break;
        // Woken by add or close, or after 10 ms.
        cv_.wait_for(lock, std::chrono::milliseconds(10));
    }
}

void RecordWriter::add(const uint8_t* bytes, size_t n) {
    std::unique_lock lock(m_);
    if (!thread_.joinable()) return;
    while (n > 0) {
        Buf& cur = bufs_[current_];
        size_t k = std::min(n, buf_size_ - cur.size);
        std::memcpy(cur.data.get() + cur.size, bytes, k);
        cur.size += k;
        bytes += k;
        n -= k;
        if (cur.size == buf_size_) {
            cur.dirty = true;
            cv_.notify_all();
            const int next = (current_ + 1) % 3;
            // The writer is two buffers behind: wait for it rather than lose data.
            cv_.wait(lock, [&] { return !bufs_[next].dirty; });
            current_ = next;
        }
    }
}

bool RecordWriter::close() {
    std::unique_lock lock(m_);
    // Without a thread, this reports the result of the last run.
    if (!thread_.joinable()) return !failed_;
    // A partly filled buffer is marked dirty so the thread writes it before exiting.
    if (bufs_[current_].size > 0 && !bufs_[current_].dirty) bufs_[current_].dirty = true;
    active_ = false;
    cv_.notify_all();
    lock.unlock();
    thread_.join();
    return !failed_;
}

uint64_t RecordWriter::bytes_written() const {
    std::lock_guard lock(m_);
    return written_;
}

}  // namespace lt
