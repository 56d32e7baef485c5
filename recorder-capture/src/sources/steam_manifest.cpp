// Steam lookups for the game hint: where an executable sits in a Steam library, and which
// app manifest of that library installs its game folder.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <vector>

#include "recorder_capture/game_hint.h"
#include "recorder_support/text.h"
#include "recorder_support/unique_fd.h"

namespace recorder_capture {

namespace {

// Changes A to Z only and ignores the locale, so bytes of multi-byte UTF-8 characters pass through
// untouched.
char ascii_lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Compares byte by byte, so lengths must match first: "SteamApps" equals "steamapps", but "É" and
// "é" differ.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    return true;
}

// One name of a path, with where it ends in the path.
struct Component {
    std::string_view name;
    // Offset just past the name, so path.substr(0, end) is the path up to and including it,
    // without a trailing slash.
    std::size_t end = 0;
};

// A leading slash becomes a component of its own and empty names between doubled slashes are
// dropped: "/a//b" gives "/" ending at 1, "a" at 2 and "b" at 5.
std::vector<Component> split_path(std::string_view path) {
    std::vector<Component> out;
    std::size_t i = 0;
    if (!path.empty() && path[0] == '/') {
        out.push_back({path.substr(0, 1), 1});
        i = 1;
    }
    while (i < path.size()) {
        // find returns npos after the last slash; the minimum turns that into the end of the path.
        const std::size_t next = std::min(path.find('/', i), path.size());
        if (next > i) out.push_back({path.substr(i, next - i), next});
        i = next + 1;
    }
    return out;
}

// Accepts one optional plus sign and then digits only: "+12" gives 12, while "", "+", "-1" and "12
// " give nothing.
std::optional<std::uint32_t> parse_u32(std::string_view text) {
    if (!text.empty() && text[0] == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        // Checked at each digit, so value is at most 32 bits before the next multiplication and
        // the 64-bit sum cannot overflow, however long the text. 4294967295 passes, 4294967296
        // does not.
        if (value > 0xffffffffULL) return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

// Undoes the escaping of backslashes in a manifest value. Pairs are taken from the left and a lone
// one is kept, so three in a row become two.
std::string halve_backslash_pairs(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        out.push_back(value[i]);
        if (value[i] == '\\' && i + 1 < value.size() && value[i + 1] == '\\') ++i;
    }
    return out;
}

// Lets unique_ptr close the directory on each return path of find_steam_app_id.
struct DirCloser {
    void operator()(DIR* d) const {
        if (d) closedir(d);
    }
};

// The whole file, when it is a regular file (never blocks on a pipe or device).
std::optional<std::string> read_regular_file(const std::string& path) {
    // O_NONBLOCK keeps the open itself from waiting on a pipe without a writer. The type is then
    // checked on the open descriptor, so the file tested is the file read.
    const recorder_support::UniqueFd file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (file.get() < 0) return std::nullopt;
    struct stat st {};
    if (fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    std::string out;
    char buffer[8192];
    for (;;) {
        const ssize_t n = ::read(file.get(), buffer, sizeof buffer);
        // A read error drops what was gathered so far, rather than hand half a manifest to the
        // parser.
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
}

bool is_manifest_name(std::string_view name) {
    return recorder_support::is_valid_utf8(name) && name.starts_with("appmanifest_") &&
           name.ends_with(".acf");
}

}  // namespace

// Looks for three neighbouring names, steamapps/common/<game>, from the end of the path, so the
// deepest match wins. "/home/u/SteamApps/common/Foo/bin/foo" gives the directory
// "/home/u/SteamApps" and the game folder "Foo", both spelled as in the path.
std::optional<SteamGameLocation> locate_steam_game(std::string_view path) {
    const auto parts = split_path(path);
    // Also keeps the unsigned subtraction below from wrapping; with exactly three names the search
    // starts and ends at 0.
    if (parts.size() < 3) return std::nullopt;
    for (std::size_t first = parts.size() - 3;; --first) {
        const auto& steamapps = parts[first];
        const auto& game = parts[first + 2];
        if (equals_ignoring_ascii_case(steamapps.name, "steamapps") &&
            equals_ignoring_ascii_case(parts[first + 1].name, "common") &&
            recorder_support::is_valid_utf8(game.name)) {
            return SteamGameLocation{std::string(path.substr(0, steamapps.end)),
                                     std::string(game.name)};
        }
        // Tested before the decrement, because first is unsigned and would wrap past 0.
        if (first == 0) return std::nullopt;
    }
}

// Reads line by line and ignores nesting: a key counts wherever it appears, and its first usable
// value is kept. Keys or values spread over several lines are not recognised.
AppManifest parse_app_manifest(std::string_view text) {
    AppManifest manifest;
    std::size_t start = 0;
    // When the last line has been handled, start is one past the size and the loop ends. An empty
    // text gets one pass over an empty line.
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        if (line.ends_with('\r')) line.remove_suffix(1);
        start = end + 1;

        // Cutting at each quote puts the key at index 1 and the value at index 3: a line "appid"
        // "1234" gives an empty piece, appid, a blank, 1234 and an empty piece.
        std::vector<std::string_view> pieces;
        std::size_t from = 0;
        for (;;) {
            const std::size_t quote = line.find('"', from);
            pieces.push_back(line.substr(
                from, quote == std::string_view::npos ? std::string_view::npos : quote - from));
            if (quote == std::string_view::npos) break;
            from = quote + 1;
        }
        if (pieces.size() < 4) continue;  // fewer than three quotes
        const std::string_view key = pieces[1];
        const std::string_view value = pieces[3];
        if (!manifest.installdir && equals_ignoring_ascii_case(key, "installdir")) {
            manifest.installdir = halve_backslash_pairs(value);
        } else if (!manifest.appid && equals_ignoring_ascii_case(key, "appid")) {
            // A value that is not a 32-bit number leaves appid unset, so a later appid line can
            // still fill it.
            manifest.appid = parse_u32(value);
        }
    }
    return manifest;
}

// Finds the library from the path, then scans its manifests for the one whose installdir names the
// game folder. Manifests that cannot be read or are not valid UTF-8 are skipped, not treated as
// failures.
std::optional<std::uint32_t> find_steam_app_id(const std::string& exe_path) {
    const auto location = locate_steam_game(exe_path);
    if (!location) return std::nullopt;
    std::unique_ptr<DIR, DirCloser> dir(opendir(location->steamapps_dir.c_str()));
    if (!dir) return std::nullopt;
    while (const dirent* entry = readdir(dir.get())) {
        // A view into the directory entry, valid only until the next readdir call, so the path
        // below copies it.
        const std::string_view name = entry->d_name;
        if (!is_manifest_name(name)) continue;
        const auto text = read_regular_file(location->steamapps_dir + "/" + std::string(name));
        if (!text || !recorder_support::is_valid_utf8(*text)) continue;
        const AppManifest manifest = parse_app_manifest(*text);
        // The first matching folder settles the search: if that manifest has no usable appid, the
        // result is empty and no further manifest is tried.
        if (manifest.installdir &&
            equals_ignoring_ascii_case(*manifest.installdir, location->game_folder))
            return manifest.appid;
    }
    return std::nullopt;
}

}  // namespace recorder_capture
