/*
 * Writes and reads the small text format a crash leaves behind. CrashFileWriter works in the dying
 * process: it builds lines in a fixed buffer inside the object and formats numbers by hand, since
 * malloc or stdio may be unusable there. The reader runs later and may allocate; it splits the
 * content into lines, collects them in CrashFields and turns those into an Event. Both sides have
 * to agree on the keys, the escapes and the 0x prefix.
 */
#include "crash_file.h"

#include <dlfcn.h>
#include <signal.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <string>
#include <vector>

#include "stack_trace.h"

namespace recorder_reports {

void CrashFileWriter::flush() {
    const char* p = buf_;
    while (used_ > 0) {
        // write() may take less than asked, so the loop goes on from where it stopped. On an error
        // the rest is dropped; the buffer counts as empty either way, so put() has room again.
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
    // The key goes out unescaped and must hold no blank, because the reader splits at the first
    // one; the value may hold blanks.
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
    // Negating in unsigned arithmetic also covers the lowest int64 value, which has no positive
    // counterpart. Digits are filled from the back: -42 puts down 2, then 4, then the sign.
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
    // Four bits a turn, lowest first: 255 gives f, f, then the prefix, so 0xff. A null address
    // still gives 0x0, as the loop runs at least once.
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

// As many frames as a fault writes; a longer list is not one of ours.
constexpr std::size_t kMaxFrames = 64;

std::string unescape(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // Pairs are read left to right, so two backslashes followed by n give a backslash and an
        // n, not a line feed. A lone backslash at the very end is kept as it is.
        if (s[i] == '\\' && i + 1 < s.size()) {
            ++i;
            out += s[i] == 'n' ? '\n' : s[i];
        } else {
            out += s[i];
        }
    }
    return out;
}

std::optional<std::uint64_t> read_number(std::string_view text, int base) {
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    // The whole text has to be a number: 12x, a minus sign or a value beyond 64 bits is refused.
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<std::uint64_t> read_address(std::string_view text) {
    if (!text.starts_with("0x")) return std::nullopt;
    // from_chars does not know the prefix; given 0x1f it would read the 0 and stop at the x.
    return read_number(text.substr(2), 16);
}

struct CrashFields {
    std::string kind, type, value, address;
    std::uint64_t signal = 0;
    std::uint64_t time = 0;
    std::vector<Frame> frames;  // newest first, as written

    // False when the line does not read; what came before it is kept.
    bool take(std::string_view key, std::string_view raw) {
        if (key == "frame") {
            auto address = read_address(raw);
            if (!address) return false;
            if (frames.size() < kMaxFrames) frames.push_back({"", *address, ""});
            return true;
        }
        if (key == "time" || key == "signal") {
            auto number = read_number(raw, 10);
            if (!number) return false;
            (key == "time" ? time : signal) = *number;
            return true;
        }
        std::string text = unescape(raw);
        if (key == "kind")
            kind = std::move(text);
        else if (key == "address")
            address = std::move(text);
        else if (key == "type")
            type = std::move(text);
        else if (key == "value")
            value = std::move(text);
        else if (key == "symbol" && !frames.empty())
            frames.back().function = std::move(text);  // demangled once the file is read
        else if (key == "module" && !frames.empty())
            frames.back().package = std::move(text);
        return true;
    }
};

std::optional<Event> event_of(const CrashFields& fields) {
    if (fields.kind != "signal" && fields.kind != "exception") return std::nullopt;
    Event event;
    event.level = "fatal";
    event.logger = "trevalon";
    // Without a time line this is 0, and Client::capture() puts in the current time.
    event.timestamp = static_cast<double>(fields.time);
    Exception ex;
    if (fields.kind == "signal") {
        // The number comes from a file, so its range is checked before the narrowing to int.
        // Signal 11 at 0x10 gives the value "signal 11 (SIGSEGV), adresse 0x10".
        ex.type = fields.signal <= 64 ? signal_name(static_cast<int>(fields.signal)) : "signal";
        ex.value = "signal " + std::to_string(fields.signal) + " (" + ex.type + ")" +
                   (fields.address.empty() ? "" : ", adresse " + fields.address);
        event.message = "arrêt du programme sur le signal " + ex.type;
    } else {
        ex.type = fields.type;
        ex.value = fields.value;
        event.message = "arrêt du programme sur une exception non rattrapée";
    }
    ex.frames.assign(fields.frames.rbegin(), fields.frames.rend());
    for (auto& frame : ex.frames) frame.function = demangle(frame.function);
    event.exceptions.push_back(std::move(ex));
    return event;
}

}  // namespace

std::optional<Event> read_crash_file(std::string_view content) {
    return inspect_crash_file(content).event;
}

CrashFileReading inspect_crash_file(std::string_view content) {
    CrashFileReading reading;
    CrashFields fields;
    std::size_t pos = 0;
    while (pos < content.size()) {
        auto end = content.find('\n', pos);
        if (end == std::string_view::npos) {
            reading.damaged = true;  // a line without its end was cut short
            break;
        }
        std::string_view line = content.substr(pos, end - pos);
        pos = end + 1;
        auto blank = line.find(' ');
        if (blank == std::string_view::npos ||
            !fields.take(line.substr(0, blank), line.substr(blank + 1))) {
            reading.damaged = true;
            break;
        }
    }
    // What was read before the damage still counts: a file cut after its kind line gives an event
    // without frames.
    reading.event = event_of(fields);
    return reading;
}

}  // namespace recorder_reports
