// The crash database: the folder in which crash reporting keeps its files, and the one owner of their
// layout on disk, of their writes and of the outbox's cap:
//
//   running/<instance>.lock      each running instance's lock file (instance_lock.h), held while it lives,
//   running/<instance>.session   its session file,
//   running/<instance>.marker    and the crash marker that the fatal-signal handler writes;
//   session.json, crash.marker   the one session file and marker of builds that ran one instance at a time;
//   unreported/<run>.marker      what instances that are gone left, set aside until it is reported;
//   unreported/<run>.session
//   unreported/<run>.naming      a set-aside marker whose frames are being named;
//   unreported/<run>.claim       a lock file (instance_lock.h) held by the one instance that reports
//                                the run, or sets it aside just now;
//   outbox/<report>.envelope     the reports waiting to be sent, at most kMaxQueuedReports.
//
// Names are made unique and sort by the time they were made. Several instances, in several processes,
// share one folder: what one of them moves, it moves by renames. Any thread.
#pragma once

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "desktop/components/crash_reports/instance_lock.h"

namespace brisel::desktop::components {

// The files of one running instance.
struct InstanceFiles {
    std::string name;
    std::filesystem::path lock;
    std::filesystem::path session;
    std::filesystem::path marker;
};

// What one earlier run left, set aside until it is reported: its marker and its session file (either
// may be missing), and the marker under the name it has while its frames are being named. A marker
// left under that name by a start that ended meanwhile is sent with addresses only: naming them again
// could end this start the same way. The claim is the lock file of the instance that reports the run.
struct SetAsideRun {
    std::filesystem::path marker;
    std::filesystem::path session;
    std::filesystem::path naming;
    std::filesystem::path claim;
};

class CrashDatabase {
  public:
    // The most reports kept in the outbox; older ones are dropped beyond it.
    static constexpr std::size_t kMaxQueuedReports = 100;

    explicit CrashDatabase(std::filesystem::path databaseFolder);

    // The user's database: ~/.local/share/velko/crash_reports.
    static std::filesystem::path userFolder();

    // Makes the folders where they are missing; the database's own is the user's alone (0700).
    void create() const;

    // The files of a new running instance, under a name of its own (none of them exists yet).
    InstanceFiles newInstance() const;

    // Sets aside what instances that are gone left (their lock file is not held), and the single
    // session file and marker of older builds; the files of `own` and of live instances stay. Renames
    // only; two starts at once each take what their renames win. A lock file that an instance left
    // under its temporary name, dying before it renamed it into place, is removed.
    void setAsideGoneInstances(const std::string& own) const;

    // Hands each run set aside to `report`, oldest first, while this instance holds the run's claim:
    // a run that another instance holds is left to it, so two starts at once never report one run
    // twice. Removes the run when `report` answers true; stops at the first false (that run and the
    // rest wait for a later start). A claim ends with its holder, however it ends: the run of an
    // instance that died while reporting it is reported at a later start. Any thread.
    void reportSetAsideRuns(const std::function<bool(const SetAsideRun&)>& report) const;

    // Writes the instance's session file whole (atomic_write.h). Errors: a readable reason.
    tl::expected<void, QString> writeSession(const InstanceFiles& instance, const QByteArray& session) const;
    // Removes the instance's session file: its session ended.
    void removeSession(const InstanceFiles& instance) const;
    // The content of a session file, at most 64 KiB of it; none when it cannot be read.
    static std::optional<QByteArray> readSession(const std::filesystem::path& file);
    // The content of a crash marker, at most kMaxCrashMarkerBytes of it; none when it cannot be read.
    static std::optional<QByteArray> readMarker(const std::filesystem::path& file);

    // Writes a report whole into the outbox (atomic_write.h), dropping the oldest reports beyond
    // kMaxQueuedReports; answers its file. Errors: a readable reason (an empty envelope is no report).
    tl::expected<std::filesystem::path, QString> queueReport(const QByteArray& envelope) const;
    // The reports in the outbox, oldest first. An empty file there (left by an older build whose write
    // failed on a full disk) is no report: it is removed, and never counts toward the cap.
    std::vector<std::filesystem::path> queuedReports() const;
    // The content of a report, at most 16 MiB of it; none when it cannot be read.
    static std::optional<QByteArray> readReport(const std::filesystem::path& report);
    // Removes a report that the service took, or refused for good.
    static void removeReport(const std::filesystem::path& report);

  private:
    // The runs set aside, oldest first.
    std::vector<SetAsideRun> setAsideRuns() const;
    // Removes what is left of a run once it is reported.
    static void remove(const SetAsideRun& run);

    std::filesystem::path folder;
};

}  // namespace brisel::desktop::components
