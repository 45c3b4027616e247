/*
 * Starts a child process with posix_spawn and connects both its standard input and its standard
 * output to one end of a Unix stream socket pair, keeping the other end as `channel`. Output is
 * read with poll and a non-blocking recv into the growing `written` text, until enough lines
 * arrive, the child closes its side or a deadline passes. Input goes out with MSG_NOSIGNAL and is
 * ended by shutting down the write side. The end of the child is seen through a pidfd, reaped with
 * waitpid and kept in `ending`, and the destructor kills and reaps the child only when no ending
 * was recorded.
 */
#include "support/helper_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

// Handed to posix_spawn so that the child gets this process's environment.
extern char** environ;

namespace brisel::desktop_test {
namespace {

// Resets the descriptor to -1, so a second call on the same variable does nothing.
void closeIfOpen(int& descriptor) {
    if (descriptor >= 0) {
        ::close(descriptor);
        descriptor = -1;
    }
}

// Rounds up so that a deadline 0.4 ms away gives 1 ms, not a 0 that would make poll return at
// once; a deadline already passed gives 0.
int millisecondsUntil(std::chrono::steady_clock::time_point deadline) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
}

}  // namespace

HelperProgram::HelperProgram(const std::string& program, const std::vector<std::string>& arguments) {
    // One connected pair of sockets serves as its standard input and output: a write to a program that
    // has ended fails rather than raising SIGPIPE, and closing the input is a shutdown of our side.
    std::array<int, 2> ends{-1, -1};
    // The originals close at exec because of SOCK_CLOEXEC, while the copies that dup2 makes as
    // descriptors 0 and 1 lose that flag, so the child keeps only those two.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends.data()) != 0) {
        ADD_FAILURE() << "no socket pair for " << program;
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ends[1], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
    // argv[0] is the program itself, and the argv pointers point into `words`, which must outlive
    // the posix_spawn call.
    std::vector<std::string> words{program};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    // posix_spawn returns its error number instead of setting errno.
    const int failure = ::posix_spawn(&process, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(ends[1]);
    // Kept even when the start fails, so that the destructor closes it.
    channel = ends[0];
    if (failure != 0) {
        // With -1 the destructor kills nothing and waitForEnd returns at once with no ending.
        process = -1;
        ADD_FAILURE() << "cannot start " << program << ": " << std::strerror(failure);
        return;
    }
    watch = static_cast<int>(::syscall(SYS_pidfd_open, process, 0));
    if (watch < 0) {
        ADD_FAILURE() << "cannot watch " << program << ": " << std::strerror(errno);
    }
}

HelperProgram::~HelperProgram() {
    // Once `ending` is set the child was already reaped, and its pid may belong to another
    // process.
    if (process > 0 && !ending) {
        ::kill(process, SIGKILL);
        int status = 0;
        ::waitpid(process, &status, 0);
    }
    closeIfOpen(channel);
    closeIfOpen(watch);
}

std::string HelperProgram::waitForLines(std::size_t lines, std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    std::array<char, 4096> chunk{};
    // Counts every newline since the start, so `lines` is a total and not a number of new lines;
    // after the output closed, later calls return at once.
    while (outputOpen && static_cast<std::size_t>(std::count(written.begin(), written.end(), '\n')) < lines) {
        pollfd readable{channel, POLLIN, 0};
        // A timeout or a poll error ends the wait, and the text read so far is returned.
        if (::poll(&readable, 1, millisecondsUntil(deadline)) <= 0) {
            break;
        }
        // MSG_DONTWAIT keeps a readiness that turns out empty from blocking past the deadline.
        const ssize_t length = ::recv(channel, chunk.data(), chunk.size(), MSG_DONTWAIT);
        if (length <= 0) {
            if (length < 0 && (errno == EAGAIN || errno == EINTR)) {
                continue;
            }
            outputOpen = false;  // it closed its output, or ended
            break;
        }
        written.append(chunk.data(), static_cast<std::size_t>(length));
    }
    return written;
}

// A short send also counts as a failure, even though part of the text went out.
bool HelperProgram::write(std::string_view text) {
    return channel >= 0 &&
           ::send(channel, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
}

// Only our writing side is shut down, so the child reads the end of its input while its output can
// still be read here.
void HelperProgram::closeInput() {
    if (channel >= 0) {
        ::shutdown(channel, SHUT_WR);
    }
}

// Once recorded, the ending is returned again without waiting.
std::optional<HelperProgram::Ending> HelperProgram::waitForEnd(std::chrono::milliseconds bound) {
    if (ending || process <= 0 || watch < 0) {
        return ending;
    }
    pollfd ended{watch, POLLIN, 0};
    if (::poll(&ended, 1, static_cast<int>(bound.count())) != 1) {
        return std::nullopt;
    }
    int status = 0;
    // The pidfd was readable, so the child has ended and this waitpid does not block.
    if (::waitpid(process, &status, 0) != process) {
        return std::nullopt;
    }
    // A child killed by SIGKILL gives {true, 9}; one that called exit(3) gives {false, 3}.
    ending = WIFSIGNALED(status) ? Ending{true, WTERMSIG(status)} : Ending{false, WEXITSTATUS(status)};
    return ending;
}

}  // namespace brisel::desktop_test
