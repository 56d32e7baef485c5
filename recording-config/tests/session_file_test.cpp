// Naming of new recording files: counters, reservation, odd folders and clocks.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "recorder_support/clock.h"
#include "recording_config/session_file.h"

using recording_config::session_file_path;
namespace fs = std::filesystem;

namespace {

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
constexpr std::uint64_t kFiletime = recorder_support::kFiletimeUnixEpoch + kUnixMs * 10000 + 9999;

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

    fs::path second = session_file_path(dir.path(), kFiletime);
    EXPECT_EQ(second, dir.path() / (stem + "-2.mp4"));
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
    fs::create_symlink("/nonexistent/target", other.path() / (stem + "-2.mp4"));  // dangling
    EXPECT_EQ(session_file_path(other.path(), kFiletime), other.path() / (stem + "-3.mp4"));
}

TEST(SessionFile, ClockBefore1970GivesZeroMilliseconds) {
    TempDir dir;
    EXPECT_EQ(session_file_path(dir.path(), 0), dir.path() / "session-0.mp4");
    EXPECT_EQ(session_file_path(dir.path(), recorder_support::kFiletimeUnixEpoch - 1),
              dir.path() / "session-0-2.mp4");
}

TEST(SessionFile, UnusableFolderStillGivesAName) {
    TempDir dir;
    fs::path gone = dir.path() / "vanished";
    fs::path p = session_file_path(gone, kFiletime);
    EXPECT_EQ(p, gone / ("session-" + std::to_string(kUnixMs) + ".mp4"));
    EXPECT_FALSE(fs::exists(p));
}

TEST(SessionFile, FolderThatCannotBeSearchedStillGivesAName) {
    TempDir dir;
    if (::geteuid() == 0) GTEST_SKIP() << "root ignores folder permissions";
    fs::path closed = dir.path() / "closed";
    fs::create_directory(closed);
    fs::permissions(closed, fs::perms::none);
    EXPECT_EQ(session_file_path(closed, kFiletime).parent_path(), closed);  // returns at all
}

TEST(SessionFile, UsesTheWallClock) {
    TempDir dir;
    std::uint64_t before = recorder_support::unix_ms_now();
    fs::path p = session_file_path(dir.path());
    std::uint64_t after = recorder_support::unix_ms_now();
    std::string name = p.filename().string();
    ASSERT_EQ(name.rfind("session-", 0), 0u);
    std::uint64_t ms = std::stoull(name.substr(8));
    EXPECT_GE(ms, before);
    EXPECT_LE(ms, after);
    EXPECT_EQ(p.extension(), ".mp4");
}
