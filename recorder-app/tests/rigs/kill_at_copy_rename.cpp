// Preloaded into the program: SIGKILL at the instant the index-first copy of a take, named
// already, was to be renamed over the recording, as a kill between the two leaves it.
#include <dlfcn.h>
#include <signal.h>

#include <cstring>

extern "C" int rename(const char* from, const char* to) {
    using Rename = int (*)(const char*, const char*);
    static const auto real = reinterpret_cast<Rename>(dlsym(RTLD_NEXT, "rename"));
    const std::size_t n = std::strlen(from);
    if (n > 6 && std::strcmp(from + n - 6, ".remux") == 0) ::raise(SIGKILL);
    return real(from, to);
}
