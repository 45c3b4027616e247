#include "desktop/launcher/application_process.h"

#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace brisel::desktop::launcher {

std::unique_ptr<ApplicationProcess> ApplicationProcess::start(const QString& program,
                                                              const QStringList& arguments, QString& error) {
    std::vector<std::string> words{program.toStdString()};
    for (const QString& argument : arguments) {
        words.push_back(argument.toStdString());
    }
    std::vector<char*> argv;
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    // The application starts with the signals as a program started from the desktop has them.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    sigset_t all;
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t started = -1;
    const int failure =
        ::posix_spawn(&started, words.front().c_str(), nullptr, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    if (failure != 0) {
        error = QString::fromLocal8Bit(std::strerror(failure));
        return nullptr;
    }
    // Our own child is not reaped until we collect it, so its pid names it until then.
    common::FileDescriptor watch(static_cast<int>(::syscall(SYS_pidfd_open, started, 0)));
    if (!watch.valid()) {
        error = QStringLiteral("cannot follow process %1: %2")
                    .arg(started)
                    .arg(QString::fromLocal8Bit(std::strerror(errno)));
        // An application that nobody follows would outlive the launcher unseen.
        ::kill(started, SIGKILL);
        while (::waitpid(started, nullptr, 0) < 0 && errno == EINTR) {
        }
        return nullptr;
    }
    return std::unique_ptr<ApplicationProcess>(new ApplicationProcess(started, std::move(watch)));
}

ApplicationProcess::ApplicationProcess(pid_t started, common::FileDescriptor processWatch)
    : process(started),
      watch(std::move(processWatch)),
      notifier(std::make_unique<QSocketNotifier>(watch.get(), QSocketNotifier::Read)) {
    connect(notifier.get(), &QSocketNotifier::activated, this, &ApplicationProcess::collect);
}

ApplicationProcess::~ApplicationProcess() {
    notifier.reset();  // before the descriptor it watches is closed
}

void ApplicationProcess::collect() {
    siginfo_t info{};
    int result = 0;
    do {
        result = ::waitid(P_PID, static_cast<id_t>(process), &info, WEXITED | WNOHANG);
    } while (result != 0 && errno == EINTR);
    if (result == 0 && info.si_pid == 0) {
        return;  // still running
    }
    // The descriptor stays readable once the process has ended: the notifier must not fire again.
    notifier->setEnabled(false);
    QString how;
    if (result != 0) {
        // Reaped by someone else (SIGCHLD ignored, say): it has ended, how is not known.
        how = QStringLiteral("an unknown status");
    } else if (info.si_code == CLD_EXITED) {
        how = QStringLiteral("exit status %1").arg(info.si_status);
    } else {
        const char* name = ::sigdescr_np(info.si_status);
        how = QStringLiteral("signal %1 (%2)")
                  .arg(info.si_status)
                  .arg(name != nullptr ? QString::fromUtf8(name) : QStringLiteral("unknown"));
    }
    emit ended(how);
}

}  // namespace brisel::desktop::launcher
