/*
 * Spawns a program with a modified copy of this process's environment and gathers its two output
 * streams in memory until both pipes close. It then waits for the process and turns its status
 * into a RunResult. Reading both pipes in one poll loop keeps the program from blocking on a full
 * pipe while the other is being read.
 */
#include "run_binary.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

extern char** environ;

namespace trevalon::testing {

RunResult run_binary(const std::string& path, const std::vector<std::string>& args,
                     const std::map<std::string, std::optional<std::string>>& env,
                     std::chrono::seconds limit) {
    // The inherited variables go in first, so that the entries of env can then override or erase
    // them by name.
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
    // These strings own the bytes that envp points to, so they must stay unchanged until the spawn
    // has returned.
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
    if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Duplicating onto 1 and 2 clears close-on-exec on the copies, so they alone reach the
    // program.
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], STDERR_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    pid_t pid = 0;
    int rc = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // End of file arrives once no write end is open, so the parent's own copies have to go before
    // the loop.
    close(out_pipe[1]);
    close(err_pipe[1]);
    RunResult result;
    if (rc != 0) {
        close(out_pipe[0]);
        close(err_pipe[0]);
        // The spawn's error text takes the place of stderr, with exit_status left at -1.
        result.err = std::strerror(rc);
        return result;
    }
    auto deadline = std::chrono::steady_clock::now() + limit;
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open_fds = 2;
    bool killed = false;
    while (open_fds > 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now())
                        .count();
        // killed ensures that the signal is sent once, while the loop continues until the pipes
        // report end of file.
        if (left <= 0 && !killed) {
            kill(pid, SIGKILL);
            killed = true;
        }
        if (poll(fds, 2, left > 0 ? static_cast<int>(left) : 100) < 0) break;
        for (int i = 0; i < 2; ++i) {
            // A closed pipe is marked by -1, and errors or hang-ups are also sent to read, whose
            // result of 0 or less closes the descriptor.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buf[4096];
            ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                sinks[i]->append(buf, static_cast<std::size_t>(n));
            } else {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open_fds;
            }
        }
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // WEXITSTATUS has a meaning just for a normal exit, so an end by signal is reported as -1.
    result.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

}  // namespace trevalon::testing
