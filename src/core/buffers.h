// Scratch buffer pools: three fixed pools (20 x 64, 10 x 256, 8 x 8192 bytes)
// for the device's short-lived byte strings. Every buffer carries the number of
// the call site that took it and is followed by a guard word, so leaks and
// overruns are reported with the culprit's number.
#pragma once

#include <cstddef>
#include <cstdint>

namespace lt {

class Device;

constexpr int BUF64 = 64;
constexpr int BUF256 = 256;
constexpr int BUF8K = 8192;
constexpr uint32_t BUFFER_GUARD = 0xABCD;

class BufferPools {
public:
    static constexpr int kSmall = 20, kMedium = 10, kLarge = 8;
    // Emergency buffers handed out, after the report, when every large buffer
    // is taken: callers never receive null, and the pools stay intact.
    static constexpr int kReserve = 4;

    explicit BufferPools(Device& dev);

    void buffer_init();
    unsigned char* buffer_get(int caller, size_t size);
    int buffer_free(unsigned char** bptr);
    template <class T>
    int buffer_free(T** bptr) {
        unsigned char* p = reinterpret_cast<unsigned char*>(*bptr);
        int r = buffer_free(&p);
        *bptr = nullptr;
        return r;
    }
    size_t buffer_capacity(const void* p) const;
    unsigned char* buffer_fit(unsigned char** bptr, size_t size);
    void buffer_check();

    // Buffers in use (for tests and the shutdown leak report).
    int in_use() const;

private:
    template <int N>
    struct Record {
        uint32_t guard_before;  // guard of the previous record (first record: unused)
        uint8_t in_use;
        uint8_t caller;
        uint8_t pad[2];
        unsigned char data[N];
    };
    template <int N, int COUNT>
    struct Pool {
        Record<N> rec[COUNT];
        uint32_t last_guard;
        uint32_t& guard_after(int i) { return i + 1 < COUNT ? rec[i + 1].guard_before : last_guard; }
    };

    template <int N, int COUNT>
    unsigned char* take(Pool<N, COUNT>& pool, int caller);
    template <int N, int COUNT>
    void check_pool(Pool<N, COUNT>& pool, const char* name);
    template <int N, int COUNT>
    static int find(Pool<N, COUNT>& pool, const unsigned char* p);
    void report_exhausted(int caller, size_t size);

    Device& dev_;
    Pool<BUF64, kSmall> small_{};
    Pool<BUF256, kMedium> medium_{};
    Pool<BUF8K, kLarge> large_{};
    Pool<BUF8K, kReserve> reserve_{};
};

}  // namespace lt
