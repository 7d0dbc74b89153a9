#pragma once
// A program of the build started as a user starts it, for the process tests: in the
// current directory, on the offscreen platform, its output in stdout.txt.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

// Starts ZB_BUILD_DIR/`program`. The signals in `blocked` reach it blocked, as a
// launcher may hand them on; they are blocked here before the fork, so that no signal
// can reach the child before its mask is in place.
inline pid_t launch_program(const std::string& program, std::initializer_list<int> blocked = {},
                            std::vector<std::string> args = {}) {
    const std::string binary = std::string(ZB_BUILD_DIR) + "/" + program;
    sigset_t mask, old;
    sigemptyset(&mask);
    for (const int sig : blocked) sigaddset(&mask, sig);
    ::pthread_sigmask(SIG_BLOCK, &mask, &old);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        const int fd = ::open("stdout.txt", O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, 1);
        ::dup2(fd, 2);
        std::vector<char*> argv{const_cast<char*>(binary.c_str())};
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execv(binary.c_str(), argv.data());
        ::_exit(127);
    }
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return pid;
}

// Polls `condition` every 20 ms until it holds (true) or `limit` passed (false).
inline bool wait_for(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}
