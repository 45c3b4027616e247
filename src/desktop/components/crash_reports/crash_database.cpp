#include "desktop/components/crash_reports/crash_database.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QString>
#include <QUuid>

#include <algorithm>
#include <atomic>
#include <set>
#include <system_error>
#include <utility>

#include "desktop/components/crash_reports/crash_marker.h"
#include "desktop/components/files/atomic_write.h"

namespace brisel::desktop::components {

namespace fs = std::filesystem;

namespace {

// The folders: each running instance's files, the reports waiting to be sent, and what earlier runs
// left until it is reported.
constexpr const char* kInstancesFolder = "running";
constexpr const char* kOutboxFolder = "outbox";
constexpr const char* kSetAsideFolder = "unreported";
// A running instance's files: <instance>.lock, <instance>.session and <instance>.marker.
constexpr const char* kLockSuffix = ".lock";
constexpr const char* kSessionSuffix = ".session";
constexpr const char* kMarkerSuffix = ".marker";
// The one session file and marker of builds that ran one instance at a time.
constexpr const char* kSingleSessionFile = "session.json";
constexpr const char* kSingleMarkerFile = "crash.marker";
// A report in the outbox.
constexpr const char* kReportSuffix = ".envelope";
// An earlier run's files, set aside, keep their suffixes; its marker while it is named ends so, and
// the lock file of the instance that reports it so.
constexpr const char* kNamingMarkerSuffix = ".naming";
constexpr const char* kClaimSuffix = ".claim";

QString qPath(const fs::path& path) {
    return QString::fromStdString(path.string());
}

std::optional<QByteArray> readSmallFile(const fs::path& path, qint64 maxBytes) {
    std::error_code error;
    if (!fs::is_regular_file(path, error)) {
        return std::nullopt;  // reading a FIFO or a device could block for ever
    }
    QFile file(qPath(path));
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    return file.read(maxBytes);
}

// Names that sort by the time they were made: milliseconds, a sequence number, a random part.
std::string uniqueName() {
    static std::atomic<unsigned> sequence{0};
    return QStringLiteral("%1-%2-%3")
        .arg(QDateTime::currentMSecsSinceEpoch(), 13, 10, QLatin1Char('0'))
        .arg(++sequence, 6, 10, QLatin1Char('0'))
        .arg(QUuid::createUuid().toString(QUuid::Id128).left(8))
        .toStdString();
}

fs::path withSuffix(fs::path path, const char* suffix) {
    return path += suffix;
}

SetAsideRun setAsideRun(const fs::path& run) {
    return {withSuffix(run, kMarkerSuffix), withSuffix(run, kSessionSuffix),
            withSuffix(run, kNamingMarkerSuffix), withSuffix(run, kClaimSuffix)};
}

}  // namespace

CrashDatabase::CrashDatabase(fs::path databaseFolder) : folder(std::move(databaseFolder)) {}

fs::path CrashDatabase::userFolder() {
    return fs::path(QDir::homePath().toStdString()) / ".local/share/velko/crash_reports";
}

void CrashDatabase::create() const {
    std::error_code error;
    fs::create_directories(folder / kOutboxFolder, error);
    fs::create_directories(folder / kSetAsideFolder, error);
    fs::create_directories(folder / kInstancesFolder, error);
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, error);
}

InstanceFiles CrashDatabase::newInstance() const {
    std::string name = uniqueName();
    const fs::path files = folder / kInstancesFolder / name;
    return {std::move(name), withSuffix(files, kLockSuffix), withSuffix(files, kSessionSuffix),
            withSuffix(files, kMarkerSuffix)};
}

void CrashDatabase::setAsideGoneInstances(const std::string& own) const {
    const auto setAside = [this](const fs::path& marker, const fs::path& sessionFile) {
        const SetAsideRun run = setAsideRun(folder / kSetAsideFolder / uniqueName());
        // Held until both files are in: another instance reports the run whole or not at all.
        const std::optional<InstanceLock> claimed = InstanceLock::claim(run.claim);
        std::error_code ignored;
        fs::rename(marker, run.marker, ignored);
        fs::rename(sessionFile, run.session, ignored);
    };
    setAside(folder / kSingleMarkerFile, folder / kSingleSessionFile);

    const fs::path instances = folder / kInstancesFolder;
    std::set<std::string> others;
    std::error_code error;
    std::vector<fs::path> unlockedLocks;
    for (const auto& entry : fs::directory_iterator(instances, error)) {
        const fs::path extension = entry.path().extension();
        if (extension == kLockSuffix || extension == kSessionSuffix || extension == kMarkerSuffix) {
            others.insert(entry.path().stem().string());
        } else if (extension == InstanceLock::kUnlockedSuffix &&
                   entry.path().stem().extension() == kLockSuffix) {
            unlockedLocks.push_back(entry.path());
        }
    }
    // A lock file left under its temporary name: its instance died before it renamed it into place.
    for (const fs::path& unlocked : unlockedLocks) {
        (void)InstanceLock::takeOverIfGone(unlocked);
    }
    others.erase(own);
    for (const std::string& other : others) {
        const fs::path files = instances / other;
        // Held until the files are set aside; dropping it removes the lock file.
        const std::optional<InstanceLock> gone = InstanceLock::takeOverIfGone(withSuffix(files, kLockSuffix));
        if (gone) {
            setAside(withSuffix(files, kMarkerSuffix), withSuffix(files, kSessionSuffix));
        }
    }
}

std::vector<SetAsideRun> CrashDatabase::setAsideRuns() const {
    std::set<fs::path> runs;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder / kSetAsideFolder, error)) {
        const fs::path extension = entry.path().extension();
        // A claim alone is what a holder left that died after it removed the run: it is swept.
        if (extension == kMarkerSuffix || extension == kSessionSuffix || extension == kNamingMarkerSuffix ||
            extension == kClaimSuffix) {
            runs.insert(fs::path(entry.path()).replace_extension());
        }
    }
    std::vector<SetAsideRun> found;
    for (const fs::path& run : runs) {
        found.push_back(setAsideRun(run));
    }
    return found;
}

void CrashDatabase::reportSetAsideRuns(const std::function<bool(const SetAsideRun&)>& report) const {
    for (const SetAsideRun& run : setAsideRuns()) {
        // Dropped after the run is removed: a later claim finds nothing left to report.
        const std::optional<InstanceLock> claimed = InstanceLock::claim(run.claim);
        if (!claimed) {
            continue;  // another instance reports it
        }
        if (!report(run)) {
            return;
        }
        remove(run);
    }
}

void CrashDatabase::remove(const SetAsideRun& run) {
    std::error_code ignored;
    for (const fs::path* file : {&run.marker, &run.session, &run.naming}) {
        fs::remove(*file, ignored);
    }
}

tl::expected<void, QString> CrashDatabase::writeSession(const InstanceFiles& instance,
                                                        const QByteArray& session) const {
    return writeAtomically(qPath(instance.session), session);
}

void CrashDatabase::removeSession(const InstanceFiles& instance) const {
    std::error_code ignored;
    fs::remove(instance.session, ignored);
}

std::optional<QByteArray> CrashDatabase::readSession(const fs::path& file) {
    constexpr qint64 kMaxSessionFileBytes = 64 * 1024;
    return readSmallFile(file, kMaxSessionFileBytes);
}

std::optional<QByteArray> CrashDatabase::readMarker(const fs::path& file) {
    return readSmallFile(file, kMaxCrashMarkerBytes);
}

tl::expected<fs::path, QString> CrashDatabase::queueReport(const QByteArray& envelope) const {
    if (envelope.isEmpty()) {
        return tl::unexpected(QStringLiteral("an empty report is not kept"));
    }
    const fs::path report = folder / kOutboxFolder / (uniqueName() + kReportSuffix);
    if (auto written = writeAtomically(qPath(report), envelope); !written) {
        return tl::unexpected(written.error());
    }
    std::vector<fs::path> reports = queuedReports();
    for (std::size_t index = 0; index + kMaxQueuedReports < reports.size(); ++index) {
        std::error_code ignored;
        fs::remove(reports[index], ignored);
    }
    return report;
}

std::vector<fs::path> CrashDatabase::queuedReports() const {
    std::vector<fs::path> reports;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder / kOutboxFolder, error)) {
        if (entry.path().extension() != kReportSuffix || !entry.is_regular_file(error)) {
            continue;
        }
        if (entry.file_size(error) == 0 && !error) {
            removeReport(entry.path());
        } else {
            reports.push_back(entry.path());
        }
    }
    std::sort(reports.begin(), reports.end());
    return reports;
}

std::optional<QByteArray> CrashDatabase::readReport(const fs::path& report) {
    constexpr qint64 kMaxReportBytes = 16 * 1024 * 1024;
    return readSmallFile(report, kMaxReportBytes);
}

void CrashDatabase::removeReport(const fs::path& report) {
    std::error_code ignored;
    fs::remove(report, ignored);
}

}  // namespace brisel::desktop::components
