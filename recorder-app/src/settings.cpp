// Finding, reading and rewriting the settings file.
#include "trevalon/settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "recorder_support/text.h"
#include "recorder_support/unique_fd.h"

namespace trevalon {

using recorder_support::err;
using recorder_support::ok_unit;
using recorder_support::Status;
using recorder_support::UniqueFd;

namespace {

constexpr const char* kFolderName = "Morwick Companion";
constexpr const char* kFileName = "settings.txt";

std::string system_error(int code) {
    return std::strerror(code);
}

// Treats a variable that is set but empty as unset. The pointer refers to the environment itself,
// so use it before anything changes that variable.
const char* non_empty_env(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : nullptr;
}

// Reads a regular file of at most kMaxSettingsFileSize bytes; nothing for anything else.
// Opening without blocking keeps a FIFO from stopping the start.
std::optional<std::string> read_small_regular_file(const std::filesystem::path& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (fd.get() < 0) return std::nullopt;
    struct stat info {};
    // Checks the open descriptor rather than the path, so the file examined is the one that gets
    // read.
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    if (static_cast<std::uintmax_t>(info.st_size) > kMaxSettingsFileSize) return std::nullopt;
    std::string text;
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        // A signal interrupted the read before any data arrived; try again.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
        // The file may have grown since fstat.
        if (text.size() > kMaxSettingsFileSize) return std::nullopt;
    }
    return text;
}

// One write may take only part of the text: if 4 of 10 bytes go out, the loop continues with the
// other 6. On failure errno still holds the cause for the caller's message.
bool write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Makes the rename itself durable; the new file is already complete without it.
void sync_folder(const std::filesystem::path& folder) {
    // A bare file name has an empty parent path, which stands for the current folder. Failures are
    // ignored because the rename has already happened.
    UniqueFd fd(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() >= 0) ::fsync(fd.get());
}

}  // namespace

std::optional<std::filesystem::path> find_settings_path() {
    // Wins over the other locations and is taken as given, even when empty; write_settings_file
    // then refuses the empty path.
    if (const char* file = std::getenv("MW_SETTINGS_FILE")) return std::filesystem::path(file);
    if (const char* appdata = non_empty_env("APPDATA"))
        return std::filesystem::path(appdata) / kFolderName / kFileName;
    std::filesystem::path config;
    // A relative value is passed over, since it would depend on the current folder. HOME is tried
    // next: /home/u leads to /home/u/.config.
    if (const char* xdg = non_empty_env("XDG_CONFIG_HOME"); xdg && *xdg == '/') {
        config = xdg;
    } else if (const char* home = non_empty_env("HOME"); home && *home == '/') {
        config = std::filesystem::path(home) / ".config";
    } else {
        return std::nullopt;
    }
    return config / kFolderName / kFileName;
}

// A missing path, an unreadable or oversized file, or invalid UTF-8 all give default settings
// without an error.
Settings load_settings(const std::optional<std::filesystem::path>& path) {
    Settings settings;
    if (!path) return settings;
    const auto text = read_small_regular_file(*path);
    if (!text || !recorder_support::is_valid_utf8(*text)) return settings;
    // Entries are applied in file order, so the last duplicate wins: a=1 followed by a=2 leaves 2.
    for (auto& [key, value] : parse_settings(*text)) settings[std::move(key)] = std::move(value);
    return settings;
}

// Returns the entries in file order, duplicates included. Lines without an equals sign or with an
// empty key are skipped.
std::vector<std::pair<std::string, std::string>> parse_settings(std::string_view text) {
    using recorder_support::trim;
    std::vector<std::pair<std::string, std::string>> entries;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // The last line may have no newline; end is then npos, substr has taken the whole rest,
        // and clearing the text ends the loop.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        line = trim(line);
        if (line.empty() || line.front() == '#') continue;
        // Splits at the first equals sign, so a value may contain more: "k = a=b" gives k and
        // "a=b".
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos) continue;
        const std::string_view key = trim(line.substr(0, equals));
        if (key.empty()) continue;
        entries.emplace_back(std::string(key), std::string(trim(line.substr(equals + 1))));
    }
    return entries;
}

// Builds the whole file from the header and the map, so comments and skipped lines of an earlier
// file do not survive a rewrite.
std::string settings_file_text(const Settings& settings) {
    std::string text = std::string(kSettingsHeader) + "\n";
    for (const auto& [key, value] : settings) text += key + "=" + value + "\n";
    return text;
}

// Stays in the target's folder, because a rename cannot cross file systems. Both settings.txt and
// settings.ini give settings.txt.tmp.
std::filesystem::path settings_temp_path(const std::filesystem::path& path) {
    std::string name = path.filename().string();
    const std::size_t dot = name.rfind('.');
    // A leading dot is part of the name, not an extension, so .conf becomes .conf.txt.tmp.
    if (dot == std::string::npos || dot == 0)
        name += ".txt.tmp";
    else
        name = name.substr(0, dot + 1) + "txt.tmp";
    return path.parent_path() / name;
}

Status<std::string> write_settings_file(const std::optional<std::filesystem::path>& path,
                                        const Settings& settings) {
    return write_settings_file(path, settings, {});
}

// Writes a temporary file and renames it over the target, so a failure before the rename leaves
// the old settings untouched. A leftover temporary file is truncated by the next write.
Status<std::string> write_settings_file(const std::optional<std::filesystem::path>& path,
                                        const Settings& settings,
                                        const std::function<void()>& before_rename) {
    if (!path) return err(std::string(kNoSettingsFolder));
    // An empty path would put the temporary file in the current folder.
    if (path->empty()) return err(system_error(ENOENT));
    const std::filesystem::path folder = path->parent_path();
    if (!folder.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(folder, ec);
        if (ec) return err(ec.message());
    }
    const std::filesystem::path temp = settings_temp_path(*path);
    {
        UniqueFd fd(
            ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0644));
        if (fd.get() < 0) return err(system_error(errno));
        if (!write_all(fd.get(), settings_file_text(settings))) return err(system_error(errno));
        // The data must reach the disk before the rename; otherwise a crash could leave the final
        // name on an incomplete file.
        if (::fsync(fd.get()) != 0) return err(system_error(errno));
        // Some file systems report write errors only on close, so its result counts too.
        if (const int code = fd.close(); code != 0) return err(system_error(code));
    }
    // Runs while the new file is complete and the old one is still in place.
    if (before_rename) before_rename();
    if (::rename(temp.c_str(), path->c_str()) != 0) return err(system_error(errno));
    sync_folder(folder);
    return ok_unit();
}

}  // namespace trevalon
