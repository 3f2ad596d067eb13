/*
 * Implements the fixed scratch pools. buffer_get hands out the first free buffer from the smallest
 * pool that fits, falling back to the reserve pool, and buffer_free returns a buffer found by its
 * data pointer. Each record's guard_before word also serves as the guard after the previous
 * record, so one word per boundary catches an overrun. buffer_check runs on every get and free; it
 * reports any damaged guard and then rewrites it. Each record keeps the caller number given when
 * it was taken, and the error reports print these numbers.
 */
#include "core/buffers.h"

#include <cstring>
#include <string>

#include "core/device.h"

namespace lt {

BufferPools::BufferPools(Device& dev) : dev_(dev) { buffer_init(); }

void BufferPools::buffer_init() {
    // Guards are set only on the boundaries after each record; the first record's guard_before is
    // never checked.
    for (int i = 0; i < kSmall; ++i) small_.guard_after(i) = BUFFER_GUARD;
    for (int i = 0; i < kMedium; ++i) medium_.guard_after(i) = BUFFER_GUARD;
    for (int i = 0; i < kLarge; ++i) large_.guard_after(i) = BUFFER_GUARD;
    for (int i = 0; i < kReserve; ++i) reserve_.guard_after(i) = BUFFER_GUARD;
}

template <int N, int COUNT>
void BufferPools::check_pool(Pool<N, COUNT>& pool, const char* name) {
    for (int i = 0; i < COUNT; ++i) {
        uint32_t& g = pool.guard_after(i);
        // The guard is restored after the report, so one overrun is reported once rather than on
        // every later call.
        if (g != BUFFER_GUARD) {
            // The owner reported is record i, whose data lies just before the damaged guard.
            dev_.report_error("buffer error", name, pool.rec[i].caller);
            g = BUFFER_GUARD;
        }
    }
}

void BufferPools::buffer_check() {
    check_pool(small_, "\\buf64");
    check_pool(medium_, "\\buf256");
    check_pool(large_, "\\buf8k");
    check_pool(reserve_, "\\buf8k");
}

template <int N, int COUNT>
unsigned char* BufferPools::take(Pool<N, COUNT>& pool, int caller) {
    // The first free record wins; its data is zeroed, so every caller starts with an empty buffer.
    for (auto& r : pool.rec) {
        if (!r.in_use) {
            r.in_use = 1;
            // The caller number is kept in one byte, so numbers above 255 wrap modulo 256.
            r.caller = static_cast<uint8_t>(caller);
            std::memset(r.data, 0, N);
            return r.data;
        }
    }
    return nullptr;
}

void BufferPools::report_exhausted(int caller, size_t size) {
    // Caller numbers of large buffers go into the expression text and those of small buffers into
    // the file text, so the holders can be traced.
    std::string expr = "caller: " + std::to_string(caller) + " size: " + std::to_string(size) + " ";
    for (auto& r : large_.rec)
        if (r.in_use) expr += std::to_string(r.caller) + " ";
    std::string file = "\\";
    for (auto& r : small_.rec)
        if (r.in_use) file += std::to_string(r.caller) + " ";
    std::string line;
    for (auto& r : medium_.rec)
        if (r.in_use) line += std::to_string(r.caller) + " ";
    // The medium pool's numbers go in the line field; report_error takes an int
    // line, so they are appended to the file text after a separator.
    file += "| " + line;
    dev_.report_error(expr.c_str(), file.c_str(), 0);
}

unsigned char* BufferPools::buffer_get(int caller, size_t size) {
    buffer_check();
    unsigned char* p = nullptr;
    // A request falls through to a larger pool when the smaller ones are full: 50 bytes with all
    // 20 small buffers taken gets a 256-byte buffer.
    if (size <= BUF64) p = take(small_, caller);
    if (!p && size <= BUF256) p = take(medium_, caller);
    if (!p && size <= BUF8K) p = take(large_, caller);
    if (p) return p;
    report_exhausted(caller, size);
    // Never hand out null: the callers do not test for it. A request above 8 KB
    // or a pool run dry gets a reserve buffer; when even those are gone the
    // device cannot go on safely, so it ends after the report.
    p = take(reserve_, caller);
    if (p) return p;
    dev_.report_error("reserve buffers exhausted", __FILE__, __LINE__);
    std::abort();
}

template <int N, int COUNT>
int BufferPools::find(Pool<N, COUNT>& pool, const unsigned char* p) {
    for (int i = 0; i < COUNT; ++i)
        if (pool.rec[i].data == p) return i;
    return -1;
}

int BufferPools::buffer_free(unsigned char** bptr) {
    // A null handle is reported and returns 0; every other case returns 1, even an unknown
    // pointer.
    if (!bptr || !*bptr) {
        dev_.report_error("*bptr != NULL", __FILE__, __LINE__);
        return 0;
    }
    buffer_check();
    unsigned char* p = *bptr;
    int i;
    if ((i = find(small_, p)) >= 0) {
        if (!small_.rec[i].in_use) dev_.report_error("p64->in_use", __FILE__, __LINE__);
        small_.rec[i].in_use = 0;
    } else if ((i = find(medium_, p)) >= 0) {
        if (!medium_.rec[i].in_use) dev_.report_error("p256->in_use", __FILE__, __LINE__);
        medium_.rec[i].in_use = 0;
    } else if ((i = find(large_, p)) >= 0) {
        if (!large_.rec[i].in_use) dev_.report_error("p8k->in_use", __FILE__, __LINE__);
        large_.rec[i].in_use = 0;
    } else if ((i = find(reserve_, p)) >= 0) {
        if (!reserve_.rec[i].in_use) dev_.report_error("p8k->in_use", __FILE__, __LINE__);
        reserve_.rec[i].in_use = 0;
    } else {
        // An unknown pointer is reported but still set to null below.
        dev_.report_error("found", __FILE__, __LINE__);
    }
    *bptr = nullptr;
    return 1;
}

size_t BufferPools::buffer_capacity(const void* ptr) const {
    auto* p = static_cast<const unsigned char*>(ptr);
    // find reads the pool and never writes it, so no state changes through this cast.
    auto self = const_cast<BufferPools*>(this);
    if (find(self->small_, p) >= 0) return BUF64;
    if (find(self->medium_, p) >= 0) return BUF256;
    if (find(self->large_, p) >= 0 || find(self->reserve_, p) >= 0) return BUF8K;
    // 0 means the pointer did not come from these pools.
    return 0;
}

unsigned char* BufferPools::buffer_fit(unsigned char** bptr, size_t size) {
    if (!*bptr) {
        *bptr = buffer_get(58, size);
        return *bptr;
    }
    size_t cap = buffer_capacity(*bptr);
    // A foreign pointer (capacity 0) is kept as it is, and a pool buffer is replaced only when too
    // small. The new buffer is zeroed, so its old contents are lost: a 64-byte buffer fitted to
    // 100 bytes becomes a fresh 256-byte one.
    if (cap != 0 && cap < size) {
        buffer_free(bptr);
        *bptr = buffer_get(59, size);
    }
    return *bptr;
}

int BufferPools::in_use() const {
    int n = 0;
    for (auto& r : small_.rec) n += r.in_use;
    for (auto& r : medium_.rec) n += r.in_use;
    for (auto& r : large_.rec) n += r.in_use;
    for (auto& r : reserve_.rec) n += r.in_use;
    return n;
}

}  // namespace lt
