// Files written by recording and import: the header of a recording, a plain
// 16-bit PCM wave file, and the writer thread that puts captured bytes on disk
// in 256 KB blocks so that capture never waits for the disk.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace lt {

// "RIFF" size "WAVE", "fmt " with the format block of the quality (high: A-law
// 8 bits 11025/s, 18 bytes; low: GSM 6.10 8000/s in 65-byte blocks, 20 bytes),
// "fact" 4 data_length, "data" data_length.
std::vector<uint8_t> recording_header(bool high, uint32_t data_length);

// A canonical 16-bit PCM wave file, written through a temporary name.
bool write_pcm_wave(const std::filesystem::path& path, const std::vector<int16_t>& samples, int rate,
                    int channels);

// Copies a file through a temporary name beside the target.
bool copy_file_atomic(const std::filesystem::path& from, const std::filesystem::path& to);

// Three buffers filled in turn by the capturing thread; a writer thread
// writes each full one to the file.
class RecordWriter {
public:
    explicit RecordWriter(size_t buffer_size);
    ~RecordWriter();
    RecordWriter(const RecordWriter&) = delete;
    RecordWriter& operator=(const RecordWriter&) = delete;

    void start(FILE* file);
    // Adds bytes; waits only when the writer is two buffers behind.
    void add(const uint8_t* bytes, size_t n);
    // Writes what is left and stops the thread. False when a write failed.
    bool close();
    uint64_t bytes_written() const;

private:
    struct Buf {
        std::unique_ptr<uint8_t[]> data;
        size_t size = 0;
        bool dirty = false;
    };
    void run();

    const size_t buf_size_;
    Buf bufs_[3];
    int current_ = 0;  // being filled
    int prev_ = 0;     // next to be written
    FILE* file_ = nullptr;
    bool active_ = false;
    bool failed_ = false;
    uint64_t written_ = 0;
    mutable std::mutex m_;
    std::condition_variable cv_;
    std::thread thread_;
};

}  // namespace lt
