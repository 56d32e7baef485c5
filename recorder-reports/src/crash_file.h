// The crash file: "key value" lines, values escaped (\\, \n), written without allocating.
//   kind signal|exception, time <unix seconds>, signal <number>, address 0x<fault address>,
//   type <text>, value <text>, then per frame, newest first: frame 0x<address>,
//   symbol <mangled name>, module <path>.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "recorder_reports/event.h"

namespace recorder_reports {

// Buffered writes on a file descriptor; every call is async-signal-safe.
class CrashFileWriter {
  public:
    explicit CrashFileWriter(int fd) : fd_(fd) {}
    ~CrashFileWriter() { flush(); }
    void text(const char* key, const char* value);
    void number(const char* key, std::int64_t value);
    void hex(const char* key, std::uint64_t value);
    // frame, symbol and module lines for one return address (dladdr).
    void frame(void* address);
    void flush();

  private:
    void raw(const char* s, std::size_t n);
    void put(char c);
    int fd_;
    char buf_[512];
    std::size_t used_ = 0;
};

// The event of a crash file, frames oldest first; nothing when it is not one. The file is
// read up to its first line that does not read; a last line without its end is left out.
std::optional<Event> read_crash_file(std::string_view content);

struct CrashFileReading {
    std::optional<Event> event;
    bool damaged = false;  // a line did not read, or the file was cut short
};
CrashFileReading inspect_crash_file(std::string_view content);

// "SIGSEGV" and the like, or "signal {n}".
const char* signal_name(int signal);

}  // namespace recorder_reports
