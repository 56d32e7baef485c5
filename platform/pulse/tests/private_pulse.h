// A PulseAudio server of the test's own, with the same null sinks as the desktop session, so
// that tests which change defaults or compare whole device lists never see each other.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

// Starts a pulseaudio process with its socket, home and configuration in a temporary directory,
// and stops it again on destruction. run_program does the spawning, both for the server, which is
// left running, and for the pactl calls, which are waited for. The constructor polls with pactl
// until the server answers and only then publishes the address, so callers must check that
// server() is not empty before using it.
extern char** environ;

namespace trevalon_test {

// Runs a program with arguments (no shell); its exit status, or -1.
inline int run_program(const std::vector<std::string>& args,
                       const std::vector<std::string>& extra_env = {}, pid_t* started = nullptr) {
    // The extra variables go before the inherited ones: where a name such as HOME occurs twice,
    // getenv finds the first.
    std::vector<std::string> env_text(extra_env);
    for (char** e = environ; *e != nullptr; ++e) env_text.emplace_back(*e);
    std::vector<char*> env;
    // Pointers are taken only once env_text is complete, since growing the vector would move the
    // strings and leave them dangling.
    for (auto& e : env_text) env.push_back(e.data());
    env.push_back(nullptr);
    std::vector<std::string> arg_text(args);
    std::vector<char*> argv;
    for (auto& a : arg_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    // The program is searched for in PATH. Failure comes back as the return value, not through
    // errno.
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    // With `started` given, 0 means only that the process was launched; the caller takes over the
    // duty to wait for it.
    if (started != nullptr) {
        *started = pid;
        return 0;
    }
    int status = 0;
    // A program ended by a signal has no exit status and counts as -1.
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

class PrivatePulse {
  public:
    // Extra module arguments replace the default sinks when given.
    explicit PrivatePulse(std::vector<std::string> modules = default_modules()) {
        std::string tmpl =
            (std::filesystem::temp_directory_path() / "trevalon-pulse.XXXXXX").string();
        // mkdtemp replaces the XXXXXX in place, so tmpl holds the real path afterwards. On failure
        // dir_ stays empty and the destructor removes nothing.
        if (mkdtemp(tmpl.data()) == nullptr) return;
        dir_ = tmpl;
        const std::string socket = dir_ + "/native";
        // Without daemonizing, the spawned pid is the server itself, which the destructor needs in
        // order to signal and reap it.
        std::vector<std::string> args{"pulseaudio",
                                      "-n",
                                      "--daemonize=no",
                                      "--exit-idle-time=-1",
                                      "--disallow-exit",
                                      "--use-pid-file=no",
                                      "--disable-shm=yes",
                                      "-L",
                                      "module-native-protocol-unix socket=" + socket};
        for (auto& m : modules) {
            args.push_back("-L");
            args.push_back(m);
        }
        const std::vector<std::string> env{"HOME=" + dir_, "XDG_RUNTIME_DIR=" + dir_,
                                           "XDG_CONFIG_HOME=" + dir_ + "/config"};
        if (run_program(args, env, &pid_) != 0) {
            pid_ = -1;
            return;
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // The socket appears some time after the spawn, so the server is asked every 50 ms for up
        // to 10 s. If time runs out, server_ stays empty but pid_ is kept, and the destructor
        // still stops the process.
        while (std::chrono::steady_clock::now() < deadline) {
            if (pactl({"info"}) == 0) {
                server_ = "unix:" + socket;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    ~PrivatePulse() {
        // The guard matters: kill with -1 would signal every process the user may signal. Waiting
        // before remove_all makes sure the server no longer uses the directory.
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        if (!dir_.empty()) std::filesystem::remove_all(dir_);
    }
    PrivatePulse(const PrivatePulse&) = delete;
    PrivatePulse& operator=(const PrivatePulse&) = delete;

    // "unix:…", empty when the server did not start; the value for PULSE_SERVER.
    const std::string& server() const { return server_; }

    int pactl(std::vector<std::string> args) const {
        // The address is built from dir_, as server_ is still empty while the constructor polls.
        args.insert(args.begin(), {"pactl", "-s", "unix:" + dir_ + "/native"});
        return run_program(args);
    }

    // Order counts here: the source "mic" takes its sound from other.monitor, so the sink "other"
    // has to be loaded before it.
    static std::vector<std::string> default_modules() {
        return {
            "module-null-sink sink_name=game sink_properties=device.description=Jeu "
            "norewinds=1 rate=48000 channels=2 format=float32le",
            "module-null-sink sink_name=other sink_properties=device.description=Autre "
            "rate=44100 channels=2 format=s16le",
            "module-remap-source source_name=mic master=other.monitor channels=1 "
            "channel_map=mono source_properties=device.description=Micro",
        };
    }

  private:
    std::string dir_;
    std::string server_;
    pid_t pid_ = -1;
};

}  // namespace trevalon_test
