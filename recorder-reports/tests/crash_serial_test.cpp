// Fatal faults in a child process: the child still dies of its signal, and its report,
// with a stack naming the faulting function, reaches the endpoint at once (uncaught
// exception) or on the next start (fatal signal).
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "fake_reports/fake_reports.h"

extern char** environ;

using fake_reports::FakeReportReceiver;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// How the child ended. The defaults stand for a child that could not be started: no signal, and a
// status of -1 that no normal exit gives.
struct Ended {
    bool signalled = false;
    int signal = 0;
    int status = -1;
    std::chrono::steady_clock::duration took{};
};

// Runs the child to its end in the given mode. Its environment is built from nothing but these
// three variables, so it writes its state under the test's directory and not in the real home.
Ended run_child(const std::string& mode, const std::string& dsn, const fs::path& state) {
    std::vector<std::string> env = {"MW_SENTRY_DSN=" + dsn, "XDG_STATE_HOME=" + state.string(),
                                    "HOME=" + state.string()};
    // These pointers lead into the strings of env, which must neither change nor go away before
    // the spawn. The null entry marks the end of the array.
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string exe = CRASH_CHILD;
    // posix_spawn wants pointers to non-const characters but does not modify the strings, which
    // makes the cast acceptable.
    std::vector<char*> argv = {exe.data(), const_cast<char*>(mode.c_str()), nullptr};
    auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    Ended ended;
    if (posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0)
        return ended;
    int status = 0;
    waitpid(pid, &status, 0);
    // The time covers the child's whole life, its startup included.
    ended.took = std::chrono::steady_clock::now() - start;
    // A child ends either by a signal or by an exit, so only one of signal and status is filled in
    // and the other keeps its default.
    ended.signalled = WIFSIGNALED(status);
    if (ended.signalled) ended.signal = WTERMSIG(status);
    if (WIFEXITED(status)) ended.status = WEXITSTATUS(status);
    return ended;
}

std::vector<fs::path> crash_files(const fs::path& state) {
    std::vector<fs::path> out;
    // With an error code, a directory that does not exist gives an empty range instead of an
    // exception, so it counts as having no crash files.
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(state / "Morwick Companion", ec))
        out.push_back(e.path());
    return out;
}

// Searches for a part of the name because demangled C++ names carry their parameter list, as in
// "throw_from_worker_thread()". The event must hold an exception with a stack: operator[] on a
// const json requires the key to exist.
bool stack_names(const nlohmann::json& event, const std::string& function) {
    for (const auto& frame : event["exception"]["values"][0]["stacktrace"]["frames"])
        if (frame.value("function", "").find(function) != std::string::npos) return true;
    return false;
}

class CrashTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id and the test name keep concurrent runs apart. Removing the directory
        // first clears what an earlier process with the same id may have left.
        state_ = fs::temp_directory_path() /
                 ("crash-test-" + std::to_string(getpid()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(state_);
        fs::create_directories(state_);
    }
    void TearDown() override { fs::remove_all(state_); }
    fs::path state_;
};

}  // namespace

TEST_F(CrashTest, NullDereferenceIsReportedOnTheNextStart) {
    FakeReportReceiver receiver;
    auto crashed = run_child("null", receiver.dsn(), state_);
    ASSERT_TRUE(crashed.signalled);
    EXPECT_EQ(crashed.signal, SIGSEGV);
    // The dying child leaves its report in a file; the next run, given the same state directory,
    // has to find and send it.
    ASSERT_EQ(crash_files(state_).size(), 1u);

    auto next = run_child("idle", receiver.dsn(), state_);
    EXPECT_EQ(next.status, 0);
    ASSERT_EQ(receiver.events().size(), 1u) << ::testing::PrintToString(receiver.rejections());
    auto event = receiver.events()[0];
    EXPECT_EQ(event["level"], "fatal");
    EXPECT_EQ(event["exception"]["values"][0]["type"], "SIGSEGV");
    EXPECT_TRUE(stack_names(event, "crash_by_null_pointer")) << event.dump(2);
    EXPECT_TRUE(stack_names(event, "main"));
    // Frames run oldest first: main comes before the faulting function.
    auto frames = event["exception"]["values"][0]["stacktrace"]["frames"];
    // -1 stands for not found. If the faulting function were missing, the comparison would fail; a
    // missing main would pass it, but the check above catches that.
    std::ptrdiff_t main_at = -1, fault_at = -1;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        std::string f = frames[i].value("function", "");
        if (f == "main") main_at = static_cast<std::ptrdiff_t>(i);
        if (f.find("crash_by_null_pointer") != std::string::npos)
            fault_at = static_cast<std::ptrdiff_t>(i);
    }
    EXPECT_LT(main_at, fault_at);
    EXPECT_TRUE(crash_files(state_).empty()) << "a delivered crash file is removed";
}

TEST_F(CrashTest, ExceptionFromAThreadIsSentAtOnce) {
    FakeReportReceiver receiver;
    auto crashed = run_child("throw", receiver.dsn(), state_);
    ASSERT_TRUE(crashed.signalled);
    // An exception that leaves a std::thread's function calls std::terminate, which aborts.
    EXPECT_EQ(crashed.signal, SIGABRT);
    ASSERT_EQ(receiver.events().size(), 1u) << ::testing::PrintToString(receiver.rejections());
    auto event = receiver.events()[0];
    EXPECT_EQ(event["level"], "fatal");
    EXPECT_EQ(event["exception"]["values"][0]["type"], "std::runtime_error");
    EXPECT_EQ(event["exception"]["values"][0]["value"], "panne voulue dans le thread");
    EXPECT_TRUE(stack_names(event, "throw_from_worker_thread")) << event.dump(2);
    EXPECT_TRUE(crash_files(state_).empty()) << "sent at once, nothing left for the next start";

    // The abort that follows is not reported a second time.
    run_child("idle", receiver.dsn(), state_);
    // The idle run would have sent a leftover crash file, so an unchanged count confirms there was
    // none.
    EXPECT_EQ(receiver.events().size(), 1u);
}

TEST_F(CrashTest, AnExceptionEndingANamedThreadIsAFatalReportWithTheStackOfItsThrow) {
    FakeReportReceiver receiver;
    auto ended = run_child("named-throw", receiver.dsn(), state_);
    EXPECT_FALSE(ended.signalled) << "only the thread ends, signal " << ended.signal;
    // A status of 0 shows that main joined the finished thread and went on to close the client
    // normally.
    EXPECT_EQ(ended.status, 0);
    ASSERT_EQ(receiver.events().size(), 1u) << ::testing::PrintToString(receiver.rejections());
    auto event = receiver.events()[0];
    EXPECT_EQ(event["level"], "fatal");
    EXPECT_EQ(event["extra"]["thread"], "cloud-upload") << event.dump(2);
    EXPECT_EQ(event["exception"]["values"][0]["type"], "std::runtime_error");
    EXPECT_EQ(event["exception"]["values"][0]["value"], "panne voulue dans le thread");
    // The exception has been caught by the time it is reported, so the thrower's frame can appear
    // only because the stack was taken at the throw, before unwinding.
    EXPECT_TRUE(stack_names(event, "throw_from_worker_thread")) << event.dump(2);
    EXPECT_TRUE(crash_files(state_).empty());
}

TEST_F(CrashTest, AnUnansweredExceptionReportWaitsAtMostTwoSecondsAndWaitsForTheNextStart) {
    FakeReportReceiver receiver;
    receiver.set_hang(true);
    auto crashed = run_child("throw", receiver.dsn(), state_);
    ASSERT_TRUE(crashed.signalled);
    EXPECT_EQ(crashed.signal, SIGABRT);
    EXPECT_LT(crashed.took, 3500ms);
    // The lower bound shows that the child waited for an answer before dying; the upper one allows
    // the two seconds plus startup and the abort.
    EXPECT_GE(crashed.took, 1900ms);
    // Nobody confirmed the report, so its file must survive for the next start.
    ASSERT_EQ(crash_files(state_).size(), 1u);

    receiver.set_hang(false);
    run_child("idle", receiver.dsn(), state_);
    // The held request of the dead child may be answered too; the report from the file is
    // the one whose stack names the thrower, and the file is gone.
    ASSERT_TRUE(receiver.wait_for_events(1, 5s));
    bool found = false;
    for (const auto& e : receiver.events())
        found = found || (e["exception"]["values"][0]["type"] == "std::runtime_error" &&
                          stack_names(e, "throw_from_worker_thread"));
    EXPECT_TRUE(found);
    EXPECT_TRUE(crash_files(state_).empty());
}
