// Where the characters of a memory transfer go and come from. The writer and
// the reader of the transfer format only see this interface, so the same code
// serves a transfer file, a string in memory and (later) the serial line.
//
// A file or a string never answers: every packet counts as acknowledged at
// once. A line that does answer (the serial line, a peripheral built
// elsewhere) overrides acknowledges() and the answer calls.
#pragma once

#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <string>

namespace lt {

class MtiTransport {
public:
    virtual ~MtiTransport() = default;

    // Writes n characters; false on failure (last_error() tells which).
    virtual bool write(const char* data, size_t n) = 0;
    // Reads up to max characters: the count read, 0 at the end of the data,
    // -1 when nothing came within timeout_ms (lines only), or a negative
    // transfer error (MTI_IO_ERROR).
    virtual int read(char* buf, size_t max, int timeout_ms) = 0;
    // The error of the last failed write or read: MTI_DISK_FULL or MTI_IO_ERROR.
    virtual int last_error() const = 0;

    // True when the other end answers every packet (ACK, NAK, '?').
    virtual bool acknowledges() const { return false; }
    // The other end's answer to the packet just sent, or -1 when none came
    // within timeout_ms. A transport that does not answer acknowledges at once.
    virtual int read_answer(int timeout_ms);
    // Answers a packet just read (ACK or NAK); nothing on a transport that
    // does not answer.
    virtual void send_answer(int answer) {}
};

// A transfer file: created anew for writing, or read from the start.
class MtiFileTransport final : public MtiTransport {
public:
    enum class Mode { Read, Write };
    MtiFileTransport() = default;
    ~MtiFileTransport() override;
    MtiFileTransport(const MtiFileTransport&) = delete;
    MtiFileTransport& operator=(const MtiFileTransport&) = delete;

    // Opens the file; false when it cannot be opened (the file then stays as
    // it was). A file opened for writing is written under a temporary name
    // beside it and takes its place only through commit().
    bool open(const std::filesystem::path& path, Mode mode);
    // Writing: flushes, syncs and renames the temporary file into place.
    // False (and the old file kept) when any write failed.
    bool commit();
    // Drops a file being written; closes a file being read.
    void close();

    bool write(const char* data, size_t n) override;
    int read(char* buf, size_t max, int timeout_ms) override;
    int last_error() const override { return error_; }

private:
    FILE* f_ = nullptr;
    Mode mode_ = Mode::Read;
    std::filesystem::path path_, temp_;
    int error_ = 0;
};

// A transfer held in a string (tests, the fuzzer, the benchmark, the toolbox
// generator).
class MtiMemoryTransport final : public MtiTransport {
public:
    MtiMemoryTransport() = default;
    explicit MtiMemoryTransport(std::string input) : data(std::move(input)) {}

    bool write(const char* p, size_t n) override {
        data.append(p, n);
        return true;
    }
    int read(char* buf, size_t max, int timeout_ms) override;
    int last_error() const override { return 0; }

    std::string data;  // what was written, or what is read
    size_t pos = 0;    // read position
};

}  // namespace lt
