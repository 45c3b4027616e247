/*
 * Turns SIGTERM, SIGINT and SIGHUP into a call of the quit path on the main thread, using a
 * self-pipe. The signal handler only writes the signal number as one byte into a nonblocking pipe.
 * A QSocketNotifier on the read end wakes the main loop, which drains the pipe and calls quit.
 * deliverPending lets queued work drain the pipe before the notifier fires.
 */
#include "desktop/app/quit_on_signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <QDebug>
#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <utility>

namespace brisel::desktop::app {

namespace {

constexpr std::array kQuitSignals = {SIGTERM, SIGINT, SIGHUP};
// A global, because the handler cannot reach the object; it stays -1 until the pipe exists.
std::atomic<int> signalWriteEnd{-1};

extern "C" void onQuitSignal(int signalNumber) {
    const auto byte = static_cast<unsigned char>(signalNumber);
    // errno is saved and restored around write, since the code the signal interrupted may still
    // read it.
    const int saved = errno;
    // The result is ignored: if the pipe is full, the bytes already in it are enough to cause a
    // quit.
    [[maybe_unused]] const auto written = ::write(signalWriteEnd.load(), &byte, 1);
    errno = saved;
}

}  // namespace

QuitOnSignals::QuitOnSignals(std::function<void()> onQuit) : quit(std::move(onQuit)) {
    std::array<int, 2> ends{};
    // On failure, readEnd stays -1 and no handler is installed. The signals keep their default
    // actions, and takeSignals and the destructor do nothing.
    if (::pipe2(ends.data(), O_CLOEXEC | O_NONBLOCK) != 0) {
        qWarning().noquote() << "Cannot watch for quit signals; a logout may leave the service running";
        return;
    }
    readEnd = ends[0];
    signalWriteEnd.store(ends[1]);
    notifier = std::make_unique<QSocketNotifier>(readEnd, QSocketNotifier::Read);
    connect(notifier.get(), &QSocketNotifier::activated, this, [this] {
        takeSignals();
        quit();
    });
    struct sigaction action {};
    action.sa_handler = onQuitSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESTART makes system calls interrupted on the main thread resume instead of failing with
    // EINTR.
    action.sa_flags = SA_RESTART;
    for (const int signalNumber : kQuitSignals) {
        ::sigaction(signalNumber, &action, nullptr);
    }
}

void QuitOnSignals::deliverPending() {
    if (takeSignals()) {
        quit();
    }
}

bool QuitOnSignals::takeSignals() {
    if (readEnd < 0) {
        return false;
    }
    bool taken = false;
    unsigned char signalNumber = 0;
    // Reads until the nonblocking pipe is empty, so several signals that arrive together still
    // lead to one quit call.
    while (::read(readEnd, &signalNumber, 1) == 1) {
        qInfo().noquote() << "Quitting on signal" << signalNumber;
        taken = true;
    }
    return taken;
}

QuitOnSignals::~QuitOnSignals() {
    if (readEnd < 0) {
        return;
    }
    // Default actions are restored before the write end closes, so no handler can run against a
    // closed descriptor.
    for (const int signalNumber : kQuitSignals) {
        ::signal(signalNumber, SIG_DFL);
    }
    // The notifier goes before the descriptor it watches is closed.
    notifier.reset();
    ::close(std::exchange(readEnd, -1));
    ::close(signalWriteEnd.exchange(-1));
}

}  // namespace brisel::desktop::app
