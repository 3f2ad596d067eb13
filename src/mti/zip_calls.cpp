// The ZIP library's functions that the board exchange calls, forwarded to the
// library opened at its first use (core/lazy_library.h). Without the library
// no package opens or is written, and its error says why.
#include <zip.h>

#include <atomic>

#include "core/lazy_library.h"

namespace {

// Gets the function called name from LT_LIBZIP_LIBRARY as type F through lt::lazy_function, using
// the caller's slot; the wrappers below treat a null result as the function being unavailable.
template <typename F>
F zip_fn(std::atomic<void*>& slot, const char* name) {
    return lt::lazy_function<F>(slot, LT_LIBZIP_LIBRARY, name);
}

}  // namespace

extern "C" {

// Every wrapper keeps one pattern: a function-local static slot that lasts the whole run and is
// shared by all calls of that wrapper, the pointer type taken from zip.h with decltype so the call
// matches the header's signature, and, when no function comes back, a result callers already treat
// as failure: -1 for int and count results, nullptr for pointers.
int zip_close(zip_t* za) {
    static std::atomic<void*> slot;
    auto f = zip_fn<decltype(&zip_close)>(slot, "zip_close");
    return f ? f(za) : -1;
}

// An archive only exists if zip_open_from_source succeeded, which needs the library, so without it
// there is nothing to discard.
void zip_discard(zip_t* za) {
    static std::atomic<void*> slot;
    if (auto f = zip_fn<decltype(&zip_discard)>(slot, "zip_discard")) f(za);
}

void zip_error_init(zip_error_t* e) {
    static std::atomic<void*> slot;
    // Without the library the struct is zero-filled, so later zip_error_fini, zip_error_strerror
    // or a read of zip_err meets a defined value.
    if (auto f = zip_fn<decltype(&zip_error_init)>(slot, "zip_error_init")) f(e);
    else *e = zip_error_t{};
}

void zip_error_fini(zip_error_t* e) {
    static std::atomic<void*> slot;
    if (auto f = zip_fn<decltype(&zip_error_fini)>(slot, "zip_error_fini")) f(e);
}

const char* zip_error_strerror(zip_error_t* e) {
    static std::atomic<void*> slot;
    auto f = zip_fn<decltype(&zip_error_strerror)>(slot, "zip_error_strerror");
    // LT_LIBZIP_LIBRARY is joined to the text at compile time, so it must be a string literal;
    // without the library this text is returned whatever e holds.
    return f ? f(e) : "The ZIP library " LT_LIBZIP_LIBRARY " cannot be loaded";
}

zip_int64_t zip_file_add(zip_t* za, const char* name, zip_source_t* src, zip_flags_t flags) {
    static std::atomic<void*> slot;
    auto f = zip_fn<decltype(&zip_file_add)>(slot, "zip_file_add");
    return f ? f(za, name, src, flags) : -1;
}

zip_file_t* zip_fopen_index(zip_t* za, zip_uint64_t index, zip_flags_t flags) {
    static std::atomic<void*> slot;
    auto f = zip_fn<decltype(&zip_fopen_index)>(slot, "zip_fopen_index");
    return f ? f(za, index, flags) : nullptr;
}

zip_int64_t zip_fread(zip_file_t* zf, void* buf, zip_uint64_t n) {
    static std::atomic<void*> slot;
    auto f = zip_fn<decltype(&zip_fread)>(slot, "zip_fread");
    return f ? f(zf, buf, n) : -1;
}

int zip_fclose(zip_file_t* zf) {
    static std::atomic<void*> slot;
    auto f = zip_fn<decltype(&zip_fclose)>(slot, "zip_fclose");
    return f ? f(zf) : -1;
}

const char* zip_get_name(zip_t* za, zip_uint64_t index, zip_flags_t flags) {
    static std::atomic<void*> slot;
    auto f = zip_fn<decltype(&zip_get_name)>(slot, "zip_get_name");
    return f ? f(za, index, flags) : nullptr;
}

zip_int64_t zip_get_num_entries(zip_t* za, zip_flags_t flags) {
    static std::atomic<void*> slot;
    auto f = zip_fn<decltype(&zip_get_num_entries)>(slot, "zip_get_num_entries");
    return f ? f(za, flags) : -1;
}

zip_t* zip_open_from_source(zip_source_t* src, int flags, zip_error_t* e) {
    static std::atomic<void*> slot;
    auto f = zip_fn<decltype(&zip_open_from_source)>(slot, "zip_open_from_source");
    // Callers read the reason from e after a nullptr result, so zip_err is set when e is given; e
    // may be null.
    if (f) return f(src, flags, e);
    if (e) e->zip_err = ZIP_ER_INTERNAL;
    return nullptr;
}

zip_source_t* zip_source_buffer(zip_t* za, const void* data, zip_uint64_t len, int freep) {
    static std::atomic<void*> slot;
    auto f = zip_fn<decltype(&zip_source_buffer)>(slot, "zip_source_buffer");
    return f ? f(za, data, len, freep) : nullptr;
}

zip_source_t* zip_source_buffer_create(const void* data, zip_uint64_t len, int freep, zip_error_t* e) {
    static std::atomic<void*> slot;
    auto f = zip_fn<decltype(&zip_source_buffer_create)>(slot, "zip_source_buffer_create");
    if (f) return f(data, len, freep, e);
    // As in zip_open_from_source, e is marked for callers that check it after a nullptr.
    if (e) e->zip_err = ZIP_ER_INTERNAL;
    return nullptr;
}

int zip_source_open(zip_source_t* src) {
    static std::atomic<void*> slot;
    auto f = zip_fn<decltype(&zip_source_open)>(slot, "zip_source_open");
    return f ? f(src) : -1;
}

zip_int64_t zip_source_read(zip_source_t* src, void* buf, zip_uint64_t n) {
    static std::atomic<void*> slot;
    auto f = zip_fn<decltype(&zip_source_read)>(slot, "zip_source_read");
    return f ? f(src, buf, n) : -1;
}

int zip_source_close(zip_source_t* src) {
    static std::atomic<void*> slot;
    auto f = zip_fn<decltype(&zip_source_close)>(slot, "zip_source_close");
    return f ? f(src) : -1;
}

// Sources only come from the zip_source_buffer functions, which return nullptr without the
// library, so nothing is done then.
void zip_source_keep(zip_source_t* src) {
    static std::atomic<void*> slot;
    if (auto f = zip_fn<decltype(&zip_source_keep)>(slot, "zip_source_keep")) f(src);
}

void zip_source_free(zip_source_t* src) {
    static std::atomic<void*> slot;
    if (auto f = zip_fn<decltype(&zip_source_free)>(slot, "zip_source_free")) f(src);
}

int zip_stat_index(zip_t* za, zip_uint64_t index, zip_flags_t flags, zip_stat_t* st) {
    static std::atomic<void*> slot;
    auto f = zip_fn<decltype(&zip_stat_index)>(slot, "zip_stat_index");
    return f ? f(za, index, flags, st) : -1;
}

void zip_stat_init(zip_stat_t* st) {
    static std::atomic<void*> slot;
    // Zero-filled without the library, like zip_error_init, so the caller's stat struct is defined
    // even then.
    if (auto f = zip_fn<decltype(&zip_stat_init)>(slot, "zip_stat_init")) f(st);
    else *st = zip_stat_t{};
}

}  // extern "C"
