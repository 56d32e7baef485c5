// Stack traces outside signal handlers: the calling thread's frames with their symbols.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "recorder_reports/event.h"

namespace recorder_reports {

// Frames of the calling thread, oldest first, without the `skip` newest ones.
std::vector<Frame> current_frames(int skip);

// The same for `count` return addresses that backtrace() gave, newest first.
std::vector<Frame> frames_of(void* const* addresses, int count, int skip);

// Back-references let a few hundred bytes of mangled name stand for gigabytes of text: a
// name is demangled only while it stays within these, else it is kept as it is. The
// demangler's stack grows with the mangled length (about 80 bytes a character).
inline constexpr std::size_t kMaxMangledName = 1024;
inline constexpr std::size_t kMaxDemangledName = 4096;

// The readable form of a mangled name; the name itself when it is not one, or when either
// form is past its limit.
std::string demangle(const std::string& name);

}  // namespace recorder_reports
