/*
 * Binds one function of a shared library on demand: the library is loaded on first use and its
 * handle kept, the symbol is looked up by index, and its address goes into the slot so that later
 * jumps through the slot can go straight there. A failure at either step ends the process, so the
 * resolver returns only a non-null address.
 */
#include "platform/LazyLibrary.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace {

[[noreturn]] void giveUp(const vestari::LazyLibrary& library, const char* function, const char* reason) {
    const char* program = program_invocation_short_name;
    // purpose, like package below, is tested by its first character, so neither may be null; an
    // empty string picks the general wording.
    const char* purpose = *library.purpose ? library.purpose : "some of its work";
    if (function)
        std::fprintf(stderr,
                     "%s cannot go on: the library %s, which it needs for %s, has no function %s (%s). The "
                     "installed library is older or other than the one %s was built with.",
                     program, library.soname, purpose, function, reason ? reason : "not found", program);
    else
        std::fprintf(stderr, "%s cannot go on: it needs the library %s for %s, and that library could not be loaded (%s).",
                     program, library.soname, purpose, reason ? reason : "not found");
    if (*library.package)
        std::fprintf(stderr, " Install the Debian package %s and try again.\n", library.package);
    else
        std::fprintf(stderr, " Install it and try again.\n");
    // The call cannot be made and must not return; other threads may hold locks atexit handlers want.
    _exit(127);
}

} // namespace

extern "C" void* vestari_lazy_library_resolve(vestari::LazyLibrary* library, std::uint64_t index) noexcept {
    void* handle = library->handle.load(std::memory_order_acquire);
    if (!handle) {
        // Two threads may both get here: dlopen hands both the same handle.
        handle = dlopen(library->soname, RTLD_NOW | RTLD_LOCAL);
        if (!handle) giveUp(*library, nullptr, dlerror());
        library->handle.store(handle, std::memory_order_release);
    }
    const char* name = library->functions[index];
    void* function = dlsym(handle, name);
    if (!function) giveUp(*library, name, dlerror());
    // The slots are plain pointers, hence the builtin for an atomic store; threads racing on one
    // index repeat the same lookup and store.
    __atomic_store_n(&library->slots[index], function, __ATOMIC_RELEASE);
    return function;
}
