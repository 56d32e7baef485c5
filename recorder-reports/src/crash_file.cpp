#include "crash_file.h"

#include <dlfcn.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "stack_trace.h"

namespace recorder_reports {

void CrashFileWriter::flush() {
    const char* p = buf_;
    while (used_ > 0) {
        ssize_t n = ::write(fd_, p, used_);
        if (n <= 0) break;
        p += n;
        used_ -= static_cast<std::size_t>(n);
    }
    used_ = 0;
}

void CrashFileWriter::put(char c) {
    if (used_ == sizeof buf_) flush();
    buf_[used_++] = c;
}

void CrashFileWriter::raw(const char* s, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) put(s[i]);
}

void CrashFileWriter::text(const char* key, const char* value) {
    for (const char* k = key; *k; ++k) put(*k);
    put(' ');
    for (const char* v = value; *v; ++v) {
        if (*v == '\\') {
            raw("\\\\", 2);
        } else if (*v == '\n') {
            raw("\\n", 2);
        } else {
            put(*v);
        }
    }
    put('\n');
}

void CrashFileWriter::number(const char* key, std::int64_t value) {
    char digits[24];
    char* end = digits + sizeof digits;
    char* p = end;
    *--p = 0;
    bool negative = value < 0;
    std::uint64_t v = negative ? 0 - static_cast<std::uint64_t>(value) : value;
    do {
        *--p = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v > 0);
    if (negative) *--p = '-';
    text(key, p);
}

void CrashFileWriter::hex(const char* key, std::uint64_t value) {
    char digits[24];
    char* p = digits + sizeof digits;
    *--p = 0;
    do {
        *--p = "0123456789abcdef"[value & 15];
        value >>= 4;
    } while (value > 0);
    *--p = 'x';
    *--p = '0';
    text(key, p);
}

void CrashFileWriter::frame(void* address) {
    hex("frame", reinterpret_cast<std::uintptr_t>(address));
    Dl_info info{};
    if (dladdr(address, &info) == 0) return;
    if (info.dli_sname) text("symbol", info.dli_sname);
    if (info.dli_fname) text("module", info.dli_fname);
}

const char* signal_name(int signal) {
    switch (signal) {
        case SIGSEGV:
            return "SIGSEGV";
        case SIGBUS:
            return "SIGBUS";
        case SIGFPE:
            return "SIGFPE";
        case SIGILL:
            return "SIGILL";
        case SIGABRT:
            return "SIGABRT";
        default:
            return "signal";
    }
}

namespace {

std::string unescape(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 1 < s.size()) {
            ++i;
            out += s[i] == 'n' ? '\n' : s[i];
        } else {
            out += s[i];
        }
    }
    return out;
}

std::uint64_t parse_u64(const std::string& s, int base) {
    return std::strtoull(s.c_str(), nullptr, base);
}

}  // namespace

std::optional<Event> read_crash_file(std::string_view content) {
    std::string kind, type, value, address;
    long long signal = 0;
    double time = 0;
    std::vector<Frame> frames;
    std::size_t pos = 0;
    while (pos < content.size()) {
        auto end = content.find('\n', pos);
        if (end == std::string_view::npos) end = content.size();
        std::string_view line = content.substr(pos, end - pos);
        pos = end + 1;
        auto blank = line.find(' ');
        if (blank == std::string_view::npos) continue;
        std::string_view key = line.substr(0, blank);
        std::string val = unescape(line.substr(blank + 1));
        if (key == "kind")
            kind = val;
        else if (key == "time")
            time = static_cast<double>(parse_u64(val, 10));
        else if (key == "signal")
            signal = static_cast<long long>(parse_u64(val, 10));
        else if (key == "address")
            address = val;
        else if (key == "type")
            type = val;
        else if (key == "value")
            value = val;
        else if (key == "frame")
            frames.push_back({"", parse_u64(val.substr(2), 16), ""});
        else if (key == "symbol" && !frames.empty())
            frames.back().function = demangle(val);
        else if (key == "module" && !frames.empty())
            frames.back().package = val;
    }
    if (kind != "signal" && kind != "exception") return std::nullopt;

    Event event;
    event.level = "fatal";
    event.logger = "trevalon";
    event.timestamp = time;
    Exception ex;
    if (kind == "signal") {
        ex.type = signal_name(static_cast<int>(signal));
        ex.value = "signal " + std::to_string(signal) + " (" + ex.type + ")" +
                   (address.empty() ? "" : ", adresse " + address);
        event.message = "arrêt du programme sur le signal " + ex.type;
    } else {
        ex.type = type;
        ex.value = value;
        event.message = "arrêt du programme sur une exception non rattrapée";
    }
    ex.frames.assign(frames.rbegin(), frames.rend());
    event.exceptions.push_back(std::move(ex));
    return event;
}

}  // namespace recorder_reports
