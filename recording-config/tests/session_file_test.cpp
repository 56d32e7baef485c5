// Naming of new recording files: counters, reservation, odd folders and clocks.
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>

#include "recorder_support/clock.h"
#include "recording_config/session_file.h"

using recording_config::session_file_path;
namespace fs = std::filesystem;

namespace {

// Runs session_file_path() on real folders and checks both the returned name and what is left on
// disk. Except in the last test, the instant is passed in, which makes the expected names exact.
// TempDir gives the tests their own folders and restores the owner's permissions before removing
// one. Where folder permissions matter, the call runs in a forked child without the capabilities
// that would bypass them, and the child reports back through a pipe.
class TempDir {
  public:
    TempDir() {
        char tmpl[] = "/tmp/session-file-XXXXXX";
        path_ = ::mkdtemp(tmpl);
    }
    ~TempDir() {
        fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add);
        fs::remove_all(path_);
    }
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

// 2024-01-02T03:04:05.678Z plus 9999 ticks, which must be dropped.
constexpr std::uint64_t kUnixMs = 1704164645678;
// One millisecond is 10000 ticks, so 9999 is the largest remainder: rounding to the nearest would
// give a name ending in 679 instead of 678.
constexpr std::uint64_t kFiletime = recorder_support::kFiletimeUnixEpoch + kUnixMs * 10000 + 9999;

// Runs `check` in a child process that lacks the capabilities letting root ignore folder
// permissions (a no-op for other users); the child's failure text, empty when it passed.
std::string without_permission_override(const std::function<std::string()>& check) {
    // The child works on a copy of the memory, so its failure text has to come back through a
    // pipe.
    int fds[2];
    if (::pipe(fds) != 0) return "pipe failed";
    const pid_t pid = ::fork();
    if (pid < 0) return "fork failed";
    if (pid == 0) {
        ::close(fds[0]);
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        // Version 3 of this interface splits the capability sets over two 32-bit elements; both
        // bits cleared below lie in the first.
        __user_cap_data_struct data[2]{};
        std::string failure;
        // The current sets are read first so that the other capabilities stay as they are.
        if (::syscall(SYS_capget, &header, data) != 0) failure = "capget failed";
        const std::uint32_t override_bits = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH);
        data[0].effective &= ~override_bits;
        // Cleared here as well, because the effective set may not exceed the permitted one.
        data[0].permitted &= ~override_bits;
        data[0].inheritable &= ~override_bits;
        if (failure.empty() && ::syscall(SYS_capset, &header, data) != 0) failure = "capset failed";
        if (failure.empty()) failure = check();
        // An empty text means success, so a failed write must show in the exit status instead.
        // _exit ends the child without running the exit handlers or flushing the stream buffers
        // copied from the parent.
        if (!failure.empty() && ::write(fds[1], failure.data(), failure.size()) < 0) ::_exit(2);
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string failure;
    char buffer[256];
    // Reads until end of file, which comes only because the parent has closed its own write end.
    // Reading before waitpid also keeps a child with a long text from blocking on a full pipe.
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) failure.append(buffer, n);
    ::close(fds[0]);
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        failure += " (the child ended abnormally)";
    return failure;
}

std::string read(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

TEST(SessionFile, TakenNamesGetCountersFromTwoAndNothingIsReused) {
    TempDir dir;
    const std::string stem = "session-" + std::to_string(kUnixMs);
    // An earlier recording of the same millisecond, which must stay untouched.
    std::ofstream(dir.path() / (stem + ".mp4")) << "earlier recording";

    // The plain name is taken by the earlier recording, so the search moves on to counter 2.
    fs::path second = session_file_path(dir.path(), kFiletime);
    EXPECT_EQ(second, dir.path() / (stem + "-2.mp4"));
    // The same instant again: the previous call left its file behind, which pushes this one to
    // counter 3.
    fs::path third = session_file_path(dir.path(), kFiletime);
    EXPECT_EQ(third, dir.path() / (stem + "-3.mp4"));

    // Each chosen name is reserved as an empty file; the earlier file keeps its bytes.
    EXPECT_TRUE(fs::is_regular_file(second));
    EXPECT_EQ(fs::file_size(second), 0u);
    EXPECT_TRUE(fs::is_regular_file(third));
    EXPECT_EQ(read(dir.path() / (stem + ".mp4")), "earlier recording");
}

TEST(SessionFile, FirstNameIsPlainAndFoldersOrLinksCountAsTaken) {
    TempDir dir;
    const std::string stem = "session-" + std::to_string(kUnixMs);
    EXPECT_EQ(session_file_path(dir.path(), kFiletime), dir.path() / (stem + ".mp4"));

    TempDir other;
    fs::create_directory(other.path() / (stem + ".mp4"));
    // A check that follows links would report this name as missing.
    fs::create_symlink("/nonexistent/target", other.path() / (stem + "-2.mp4"));  // dangling
    EXPECT_EQ(session_file_path(other.path(), kFiletime), other.path() / (stem + "-3.mp4"));
}

TEST(SessionFile, ClockBefore1970GivesZeroMilliseconds) {
    TempDir dir;
    EXPECT_EQ(session_file_path(dir.path(), 0), dir.path() / "session-0.mp4");
    // One tick before 1970 also gives 0 milliseconds, and session-0.mp4 is taken by the call
    // above, hence the counter.
    EXPECT_EQ(session_file_path(dir.path(), recorder_support::kFiletimeUnixEpoch - 1),
              dir.path() / "session-0-2.mp4");
}

TEST(SessionFile, UnusableFolderStillGivesAName) {
    TempDir dir;
    fs::path gone = dir.path() / "vanished";
    // With the parent folder missing, lstat reports ENOENT and open then fails, so the first
    // candidate comes back uncreated.
    fs::path p = session_file_path(gone, kFiletime);
    EXPECT_EQ(p, gone / ("session-" + std::to_string(kUnixMs) + ".mp4"));
    EXPECT_FALSE(fs::exists(p));
}

TEST(SessionFile, FoldersWithoutAccessStillGiveAFreeNameAndCreateNothing) {
    const std::string stem = "session-" + std::to_string(kUnixMs);
    struct Case {
        const char* what;
        fs::perms perms;
        // Without search permission lstat fails with EACCES, each name counts as taken and the
        // counter climbs to its limit, so a suffix is accepted. In a folder that is only
        // unwritable, the first name is seen to be free and must be plain.
        std::regex name;
    } cases[] = {
        {"cannot be searched", fs::perms::none, std::regex(stem + "(-[0-9]+)?\\.mp4")},
        {"cannot be written", fs::perms::owner_read | fs::perms::owner_exec,
         std::regex(stem + "\\.mp4")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const fs::path closed = dir.path() / "closed";
        fs::create_directory(closed);
        fs::permissions(closed, c.perms);
        const std::string failure = without_permission_override([&]() -> std::string {
            if (c.perms == fs::perms::none) {
                struct stat st {};
                // Proves that the permissions really apply in the child; otherwise the case could
                // pass without testing anything.
                if (::lstat((closed / "probe").c_str(), &st) == 0 || errno != EACCES)
                    return "the folder can still be searched";
            }
            const fs::path p = session_file_path(closed, kFiletime);
            if (p.parent_path() != closed) return "outside the folder: " + p.string();
            if (!std::regex_match(p.filename().string(), c.name)) return "named " + p.string();
            return "";
        });
        EXPECT_EQ(failure, "");
        // Access has to be restored before the parent can list the folder.
        fs::permissions(closed, fs::perms::owner_all);
        EXPECT_TRUE(fs::is_empty(closed)) << "nothing is created";
    }
}

TEST(SessionFile, UsesTheWallClock) {
    TempDir dir;
    // Readings on both sides of the call bound the milliseconds in the name, so no exact time is
    // needed.
    std::uint64_t before = recorder_support::unix_ms_now();
    fs::path p = session_file_path(dir.path());
    std::uint64_t after = recorder_support::unix_ms_now();
    std::string name = p.filename().string();
    ASSERT_EQ(name.rfind("session-", 0), 0u);
    // Skips the 8 characters of "session-"; stoull stops at the first character that is not a
    // digit.
    std::uint64_t ms = std::stoull(name.substr(8));
    EXPECT_GE(ms, before);
    EXPECT_LE(ms, after);
    EXPECT_EQ(p.extension(), ".mp4");
}
