#include "core/lazy_library.h"

#include <dlfcn.h>

namespace lt {

void* lazy_symbol(const char* library, const char* symbol) {
    // Opening a library that is already open only finds it again; NODELETE
    // keeps it mapped after the close that balances this open.
    void* handle = dlopen(library, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (!handle) return nullptr;
    void* p = dlsym(handle, symbol);
    dlclose(handle);
    return p;
}

}  // namespace lt
