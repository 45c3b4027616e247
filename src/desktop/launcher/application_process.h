// The application that the launcher started, as the launcher's own child, so that the launcher learns
// when it ends: a crash during its start, or a display that it cannot open, ends it before it could
// tell the launcher to quit. The application goes on when the launcher quits first. Main thread.
#pragma once

#include <sys/types.h>

#include <QObject>
#include <QSocketNotifier>
#include <QString>
#include <QStringList>
#include <memory>

#include "common/file_descriptor.h"

namespace brisel::desktop::launcher {

class ApplicationProcess : public QObject {
    Q_OBJECT
  public:
    // Starts `program` with `arguments` and the launcher's environment and standard streams. None,
    // with the system's reason in `error`, when it cannot be started.
    static std::unique_ptr<ApplicationProcess> start(const QString& program, const QStringList& arguments,
                                                     QString& error);
    // Leaves the program running.
    ~ApplicationProcess() override;
    ApplicationProcess(const ApplicationProcess&) = delete;
    ApplicationProcess& operator=(const ApplicationProcess&) = delete;

    pid_t pid() const { return process; }

  signals:
    // The program has ended: `how` is "exit status N" or "signal N (name)". Emitted once.
    void ended(const QString& how);

  private:
    ApplicationProcess(pid_t started, common::FileDescriptor processWatch);
    // Collects the ended program's status, when it has ended.
    void collect();

    pid_t process;
    common::FileDescriptor watch;  // a pidfd: readable once the program has ended
    std::unique_ptr<QSocketNotifier> notifier;
};

}  // namespace brisel::desktop::launcher
