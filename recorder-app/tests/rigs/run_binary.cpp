/*
 * Starts a program with posix_spawn, reads its standard output and error through two pipes, and
 * reports how it ended. Both public functions go through run(), which builds the environment and
 * arguments, spawns, then polls the pipes until both are closed and finally reaps the process. One
 * deadline, measured from just after the spawn, covers the reading and the reaping. The caller may
 * also watch the output as it grows, or have pipes closed part-way through the run.
 */
#include "run_binary.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <thread>

extern char** environ;

namespace trevalon::testing {

namespace {

RunResult run(const std::string& path, const std::vector<std::string>& args,
              const std::map<std::string, std::optional<std::string>>& env,
              std::optional<PipeClosing> closing, std::chrono::seconds limit,
              const OutputWatcher& watch_out) {
    // A map keeps one value per name, so an entry of env replaces the inherited one instead of
    // adding a duplicate.
    std::map<std::string, std::string> vars;
    for (char** e = environ; *e; ++e) {
        std::string kv = *e;
        auto eq = kv.find('=');
        if (eq != std::string::npos) vars[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    for (const auto& [k, v] : env) {
        if (v)
            vars[k] = *v;
        else
            vars.erase(k);
    }
    // envp and argv hold pointers into these strings, so each vector is filled completely before
    // addresses are taken: a later push_back could move the strings.
    std::vector<std::string> env_text;
    for (const auto& [k, v] : vars) env_text.push_back(k + "=" + v);
    std::vector<char*> envp, argv;
    for (auto& s : env_text) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> all_args{path};
    all_args.insert(all_args.end(), args.begin(), args.end());
    for (auto& s : all_args) argv.push_back(s.data());
    argv.push_back(nullptr);

    int out_pipe[2], err_pipe[2];
    // Close-on-exec keeps the original pipe ends out of the program. The copies made by dup2 onto
    // descriptors 1 and 2 do not carry the flag and stay open.
    if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], STDERR_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // The program must not rely on a SIGPIPE that its parent happened to ignore.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    // Without this flag posix_spawn ignores the signal set given just above.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
    pid_t pid = 0;
    // posix_spawn does not search PATH, and it returns the error number itself, which is why
    // strerror is given rc and not errno.
    int rc = posix_spawn(&pid, path.c_str(), &actions, &attr, argv.data(), envp.data());
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop its write ends, or the reads below would not see end of file once the
    // program exits.
    close(out_pipe[1]);
    close(err_pipe[1]);
    RunResult result;
    if (rc != 0) {
        close(out_pipe[0]);
        close(err_pipe[0]);
        result.err = std::strerror(rc);
        return result;
    }
    const auto start = std::chrono::steady_clock::now();
    auto deadline = start + limit;
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open_fds = 2;
    bool killed = false;
    while (open_fds > 0) {
        const auto now = std::chrono::steady_clock::now();
        // Runs once, since closing is reset. A descriptor of -1 is skipped by poll, and the
        // continue rechecks open_fds, which may have reached zero.
        if (closing && now - start >= closing->after) {
            const bool close_it[2] = {closing->out, closing->err};
            for (int i = 0; i < 2; ++i) {
                if (close_it[i] && fds[i].fd >= 0) {
                    close(fds[i].fd);
                    fds[i].fd = -1;
                    --open_fds;
                }
            }
            closing.reset();
            continue;
        }
        // Wakes at whichever instant comes first: with a closing after 2 s and a limit of 120 s,
        // the first poll waits at most 2 s.
        auto until = closing ? std::min(deadline, start + closing->after) : deadline;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count();
        // The loop goes on after the kill, to collect what is still in the pipes. With no time
        // left, poll waits in steps of 100 ms.
        if (now >= deadline && !killed) {
            kill(pid, SIGKILL);
            killed = true;
        }
        if (poll(fds, 2, left > 0 ? static_cast<int>(left) : 100) < 0) break;
        for (int i = 0; i < 2; ++i) {
            // A hang-up can arrive without POLLIN, and the read that follows then returns 0 and
            // closes the pipe.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buf[4096];
            ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                sinks[i]->append(buf, static_cast<std::size_t>(n));
                // The watcher runs on this thread, between reads, so a slow one holds up the
                // draining of both pipes.
                if (i == 0 && watch_out) watch_out(result.out);
            } else {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open_fds;
            }
        }
    }
    // With its pipes closed the program may run on: the time limit still holds.
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= deadline && !killed) {
            kill(pid, SIGKILL);
            killed = true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // A program killed by a signal, the SIGKILL at the limit included, gives -1 here and the
    // signal's number below.
    result.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return result;
}

}  // namespace

RunResult run_binary(const std::string& path, const std::vector<std::string>& args,
                     const std::map<std::string, std::optional<std::string>>& env,
                     std::chrono::seconds limit, const OutputWatcher& watch_out) {
    return run(path, args, env, std::nullopt, limit, watch_out);
}

RunResult run_binary_closing(const std::string& path, const std::vector<std::string>& args,
                             const std::map<std::string, std::optional<std::string>>& env,
                             PipeClosing closing, std::chrono::seconds limit) {
    return run(path, args, env, closing, limit, {});
}

}  // namespace trevalon::testing
