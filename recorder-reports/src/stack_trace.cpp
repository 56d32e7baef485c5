#include "stack_trace.h"

#include <dlfcn.h>
#include <execinfo.h>
// glibc declares basename for C++ already, differently from libiberty.
#define HAVE_DECL_BASENAME 1
#include <libiberty/demangle.h>

#include <csetjmp>
#include <cstdint>
#include <cstring>

namespace recorder_reports {
namespace {

// The demangled text, given piece by piece; a name that grows past the room is abandoned
// there. Nothing in the demangler's own frames needs cleaning up: it allocates on the stack.
struct BoundedText {
    char text[kMaxDemangledName];
    std::size_t used = 0;
    std::jmp_buf too_long;
};

extern "C" void append_piece(const char* piece, std::size_t size, void* opaque) {
    auto* out = static_cast<BoundedText*>(opaque);
    if (size > sizeof out->text - out->used) std::longjmp(out->too_long, 1);
    std::memcpy(out->text + out->used, piece, size);
    out->used += size;
}

}  // namespace

std::string demangle(const std::string& name) {
    if (name.size() > kMaxMangledName) return name;
    BoundedText out;
    if (setjmp(out.too_long) != 0) return name;
    const int demangled =
        cplus_demangle_v3_callback(name.c_str(), DMGL_PARAMS | DMGL_TYPES, append_piece, &out);
    return demangled != 0 ? std::string(out.text, out.used) : name;
}

std::vector<Frame> current_frames(int skip) {
    void* addresses[64];
    int n = backtrace(addresses, 64);
    return frames_of(addresses, n, skip);
}

std::vector<Frame> frames_of(void* const* addresses, int n, int skip) {
    std::vector<Frame> frames;
    for (int i = n - 1; i >= skip; --i) {
        Frame f;
        f.instruction_addr = reinterpret_cast<std::uintptr_t>(addresses[i]);
        Dl_info info{};
        if (dladdr(addresses[i], &info) != 0) {
            if (info.dli_sname) f.function = demangle(info.dli_sname);
            if (info.dli_fname) f.package = info.dli_fname;
        }
        frames.push_back(std::move(f));
    }
    return frames;
}

}  // namespace recorder_reports
