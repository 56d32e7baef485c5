#include "stack_trace.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>

#include <cstdint>
#include <cstdlib>
#include <memory>

namespace recorder_reports {

std::string demangle(const std::string& name) {
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> out(
        abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status), &std::free);
    return status == 0 && out ? std::string(out.get()) : name;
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
