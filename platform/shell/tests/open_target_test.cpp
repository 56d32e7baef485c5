// The opener is started without a shell, with the target as its one argument; its failures
// become French texts; it is always reaped and inherits none of our descriptors.
#include "platform/shell/open_target.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "test_support/files.h"
#include "test_support/scoped_env.h"

namespace platform::shell {
namespace {

using test_support::read_file;

namespace fs = std::filesystem;
using test_support::ScopedEnv;
using namespace std::chrono_literals;

// Runs open_target on real processes: small shell scripts written to a temporary directory and
// chosen through the opener variable. The tests check the returned status or text, and most then
// poll /proc until this process has no children, which shows that the opener was reaped. Each test
// declares its ScratchDir first, so the directory is removed after the other locals are gone.
class ScratchDir {
  public:
    ScratchDir() {
        // mkdtemp replaces the X's in place, so it needs a writable string that it can modify.
        std::string pattern = (fs::temp_directory_path() / "opener-XXXXXX").string();
        path_ = mkdtemp(pattern.data());
    }
    ~ScratchDir() { fs::remove_all(path_); }
    const fs::path& path() const { return path_; }

    // An executable shell script; the program under test still starts it without a shell.
    fs::path script(const std::string& name, const std::string& body) const {
        fs::path file = path_ / name;
        std::ofstream(file) << "#!/bin/sh\n" << body << "\n";
        fs::permissions(file, fs::perms::owner_all);
        return file;
    }

  private:
    fs::path path_;
};

// Our children as /proc shows them, with their state letter.
std::vector<std::pair<pid_t, char>> children() {
    std::vector<std::pair<pid_t, char>> out;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::string stat;
        try {
            stat = read_file(entry.path() / "stat");
        } catch (const std::exception&) {
            continue;  // a process of the machine's that ended while it was listed
        }
        // The line reads "pid (name) state parent ...", and the name may itself hold spaces or
        // parentheses, so the search is for the last one. In "42 (a) b) S 7", close + 2 lands on
        // the S.
        auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream fields(stat.substr(close + 2));
        char state = 0;
        pid_t parent = 0;
        fields >> state >> parent;
        if (parent == getpid()) out.emplace_back(std::stoi(name), state);
    }
    return out;
}

// Polls because the reaper works on its own thread and may finish after open_target has returned.
bool no_children_within(std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!children().empty()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

TEST(OpenTarget, TheTargetIsOneArgumentAndNoShellReadsIt) {
    ScratchDir dir;
    fs::path out = dir.path() / "argv";
    // Writes the argument count, then the first argument, each on its own line.
    fs::path opener = dir.script("opener", "printf '%s\\n' \"$#\" \"$1\" > '" + out.string() + "'");
    ScopedEnv env(kOpenerVariable, opener.c_str());
    std::string pwned = (dir.path() / "pwned").string();
    // A shell reading this would split it at the space and run touch through the semicolon or the
    // $( ), creating the file checked below.
    std::string target = "https://x.test/a b?c=1&d='e';touch " + pwned + " $(touch " + pwned + ")";

    auto opened = open_target(target);

    ASSERT_TRUE(opened) << opened.error();
    EXPECT_EQ(read_file(out), "1\n" + target + "\n");
    EXPECT_FALSE(fs::exists(pwned));
    EXPECT_TRUE(no_children_within(2s));
}

TEST(OpenTarget, FailuresOfTheOpenerBecomeTexts) {
    ScratchDir dir;
    struct Case {
        std::string body;
        bool ok;
        std::string text_part;
    };
    // In the last case $$ is the script's own pid, so it ends by a signal rather than by an exit
    // code.
    const Case cases[] = {
        {"exit 0", true, ""},
        {"exit 3", false, "a échoué (code 3)"},
        {"kill -TERM $$", false, "interrompu (signal 15)"},
    };
    for (const auto& c : cases) {
        fs::path opener = dir.script("opener", c.body);
        ScopedEnv env(kOpenerVariable, opener.c_str());
        auto opened = open_target("https://x.test/");
        ASSERT_EQ(opened.ok(), c.ok) << c.body;
        if (!c.ok) {
            EXPECT_EQ(opened.error(), opener.string() + " " + c.text_part);
        }
        // Waits for the child to go so that one case cannot affect the count in the next.
        EXPECT_TRUE(no_children_within(2s)) << c.body;
    }
}

TEST(OpenTarget, AMissingOpenerIsNamed) {
    ScratchDir dir;
    {
        ScopedEnv opener(kOpenerVariable, nullptr);
        // PATH holds only an empty directory, so xdg-open is not found even on a machine that has
        // it.
        ScopedEnv path("PATH", dir.path().c_str());
        EXPECT_EQ(opener_program(), "xdg-open");
        auto opened = open_target("https://x.test/");
        ASSERT_FALSE(opened);
        EXPECT_EQ(opened.error(), "xdg-open introuvable");
    }
    {
        ScopedEnv opener(kOpenerVariable, "trevalon-no-such-opener");
        auto opened = open_target("https://x.test/");
        ASSERT_FALSE(opened);
        EXPECT_EQ(opened.error(), "trevalon-no-such-opener introuvable");
    }
    // A variable that is set but empty counts as unset.
    ScopedEnv empty(kOpenerVariable, "");
    EXPECT_EQ(opener_program(), "xdg-open");
    EXPECT_TRUE(no_children_within(1s));
}

TEST(OpenTarget, AnOpenerStillRunningAfterTheGraceIsASuccessAndIsReapedLater) {
    ScratchDir dir;
    // The sleep far exceeds the 200 ms grace, so exit code 4 comes too late to be returned.
    fs::path opener = dir.script("opener", "sleep 3; exit 4");
    ScopedEnv env(kOpenerVariable, opener.c_str());

    auto start = std::chrono::steady_clock::now();
    auto opened = open_target("https://x.test/", 200ms);
    auto waited = std::chrono::steady_clock::now() - start;

    ASSERT_TRUE(opened) << opened.error();
    // Below the script's 3 s, so passing shows that the call did not wait for the exit, with slack
    // for a slow machine.
    EXPECT_LT(waited, 2500ms);
    // Only the script's shell counts; the sleep it starts is the shell's child, not ours.
    EXPECT_EQ(children().size(), 1u);
    EXPECT_TRUE(no_children_within(10s));
}

TEST(OpenTarget, TheOpenerInheritsNoDescriptorOfOurs) {
    ScratchDir dir;
    // The script exits 0 at once while its background sleep lives on for 2 s, along with any
    // descriptor it inherited.
    fs::path opener = dir.script("opener", "sleep 2 </dev/null >/dev/null 2>&1 &");
    ScopedEnv env(kOpenerVariable, opener.c_str());
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);  // deliberately without O_CLOEXEC

    auto opened = open_target("https://x.test/");
    ASSERT_TRUE(opened) << opened.error();
    // With our own write end closed, only a copy in another process could keep the pipe open.
    close(fds[1]);

    // The background sleep would keep the write end open if it had inherited it.
    pollfd p{fds[0], POLLIN, 0};
    // With no writer left, poll reports the hang-up and returns 1. A sleep holding the write end
    // for 2 s would outlast the 1000 ms timeout and give 0.
    ASSERT_EQ(poll(&p, 1, 1000), 1);
    char byte;
    // Zero bytes means end of file, so poll woke for the closed pipe and not for data.
    EXPECT_EQ(read(fds[0], &byte, 1), 0);
    close(fds[0]);
}

}  // namespace
}  // namespace platform::shell
