// The seam of crash reporting: what the launch sequence and the quit path ask of crash reporting. The
// launch sequence starts it with the options that `configureCrashReporting` fills, and the quit path
// closes it. ingestion_crash_reporter.h puts the crash reporter of src/desktop/components/crash_reports
// behind it; tests put their own.
#pragma once

#include <QString>

namespace brisel::desktop::app {

struct CrashReportingOptions {
    QString dsn;
    QString environment;
    bool enableAutoSessionTracking = false;
    QString release;  // the program's version
};

// Fills the options for the build's branch: the project's DSN, the branch's environment, session
// tracking on.
void configureCrashReporting(CrashReportingOptions& options, const QString& branch, const QString& release);

// What the quit path does with the session's end: sends it at once, or, when the process is ending
// without its main loop, keeps it for the next start to send.
enum class SessionEndSending { now, atNextStart };

class CrashReportingSeam {
  public:
    virtual ~CrashReportingSeam() = default;
    // Starts reporting for this process (and sends what an earlier crash left). Main thread, once.
    virtual void start(const CrashReportingOptions& options) = 0;
    // Ends the session as a normal exit; called on the quit path. Main thread.
    virtual void close(SessionEndSending sending) = 0;
};

}  // namespace brisel::desktop::app
