/*
 * Runs crash reporting for one instance of the application. start() makes the database folders,
 * takes this instance's lock, sets aside what gone instances left, and writes a session file and a
 * start session report. It then arms the crash handler and launches a worker thread. The worker
 * hands the outbox to the main thread, reports the set-aside runs, and hands the outbox on once
 * more. Replies from the network decide which outbox files are removed. close() stops the worker
 * within closeBound, queues the session's end, lets the lock go and waits for in-flight sends
 * until the same deadline. The worker and close() meet through workerShare: a mutex, done,
 * abandoned and a condition variable.
 */
#include "desktop/components/crash_reports/crash_reporter.h"

#include <QDebug>
#include <QEventLoop>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QTimer>
#include <QUuid>

#include <QMetaObject>

#include <algorithm>
#include <system_error>
#include <utility>
#include <vector>

#include "desktop/components/build_info.h"
#include "desktop/components/crash_reports/crash_database.h"
#include "desktop/components/crash_reports/crash_envelope.h"
#include "desktop/components/crash_reports/crash_handler.h"
#include "desktop/components/crash_reports/crash_marker.h"
#include "desktop/components/crash_reports/crash_symbols.h"

namespace brisel::desktop::components {

namespace fs = std::filesystem;

namespace {

QString qPath(const fs::path& path) {
    return QString::fromStdString(path.string());
}

// The session the previous run left, when its file is sound.
struct PreviousSession {
    QString sid;
    QDateTime started;
    std::string release;
    std::string environment;
};

// Gives none when the file cannot be read, is not a JSON object, has an sid that is not a UUID, or
// has a start time that is not ISO with milliseconds. Unparsable JSON gives an empty object, whose
// empty sid fails the UUID check.
std::optional<PreviousSession> readPreviousSession(const fs::path& file) {
    const auto bytes = CrashDatabase::readSession(file);
    if (!bytes) {
        return std::nullopt;
    }
    const QJsonObject object = QJsonDocument::fromJson(*bytes).object();
    PreviousSession previous{
        object.value(QStringLiteral("sid")).toString(),
        QDateTime::fromString(object.value(QStringLiteral("started")).toString(), Qt::ISODateWithMs),
        object.value(QStringLiteral("release")).toString().toStdString(),
        object.value(QStringLiteral("environment")).toString().toStdString(),
    };
    if (QUuid::fromString(previous.sid).isNull() || !previous.started.isValid()) {
        return std::nullopt;
    }
    return previous;
}

// Any 4xx counts as final except 408 and 429, which ask for a later try. So 404 removes the
// report, while 429, 503 or 0 (no HTTP response) keep it in the outbox.
bool isPermanentRefusal(int status) {
    return status >= 400 && status < 500 && status != 408 && status != 429;
}

// What the worker reads, copied for it: plain values and the frame-naming function, never an object
// that another thread shares (the certificates, for one, hold OpenSSL objects of Qt's network thread).
struct EarlierRunsOptions {
    CrashReportDsn dsn;
    std::string environment;
    std::string release;
    bool enableAutoSessionTracking;
    CrashDatabase database;
    std::function<bool(CrashMarker&, std::stop_token)> nameFrames;
};

// Copied on the main thread before the worker starts, so the worker never reads `options` again.
EarlierRunsOptions earlierRunsOptions(const CrashReporterOptions& options) {
    return {options.dsn,
            options.environment,
            options.release,
            options.enableAutoSessionTracking,
            CrashDatabase(options.databaseFolder),
            options.nameFrames};
}

// False when the run is to be reported again later: stopped, or the report could not be written.
bool reportEarlierRun(const EarlierRunsOptions& options, const SetAsideRun& run, std::stop_token stop) {
    // The marker is renamed to its naming name before its frames are named. If this start dies
    // while naming, the next start finds the file under that name.
    const fs::path& markerPath = run.naming;
    std::error_code error;
    // A naming file already present means an earlier start ended while naming this marker, so its
    // frames are not named again.
    const bool namingEndedBefore = fs::exists(markerPath, error);
    if (!namingEndedBefore) {
        fs::rename(run.marker, markerPath, error);  // nothing when no marker
    }
    const std::optional<PreviousSession> previous = readPreviousSession(run.session);
    const std::optional<QByteArray> markerBytes = CrashDatabase::readMarker(markerPath);
    // The marker's modification time stands for the moment of the crash. Without a marker there is
    // no crash time, so now is used.
    const QDateTime crashedAt =
        markerBytes ? QFileInfo(qPath(markerPath)).lastModified().toUTC() : QDateTime::currentDateTimeUtc();

    // The report is filed under the crashed run's release and environment, and falls back to this
    // build's when the session file is unusable.
    const std::string release = previous ? previous->release : options.release;
    const std::string environment = previous ? previous->environment : options.environment;
    std::optional<SessionUpdate> ended;
    // A session file left behind means its run never reached close(), so the session ends as
    // abnormal unless a marker turns it into a crash.
    if (previous && options.enableAutoSessionTracking) {
        // std::max keeps the end from coming before the start, for instance when the clock was set
        // back after the run began.
        ended = SessionUpdate{previous->sid,
                              previous->started,
                              std::max(crashedAt, previous->started),
                              false,
                              SessionUpdate::Status::abnormal,
                              0,
                              release,
                              environment};
    }
    auto marker = markerBytes ? parseCrashMarker(markerBytes->toStdString())
                              : tl::expected<CrashMarker, std::string>(tl::unexpect, "no marker");
    if (marker) {
        // nameFrames answers false when it was stopped. The marker goes back to its plain name so
        // the next start names it, and false keeps the run set aside.
        if (!namingEndedBefore && !options.nameFrames(*marker, stop)) {
            fs::rename(markerPath, run.marker, error);  // named at the next start
            return false;
        }
        if (ended) {
            // One envelope carries both the crash and the crashed session, with one error.
            ended->status = SessionUpdate::Status::crashed;
            ended->errors = 1;
        }
        // A failed queueReport answers false, so the run stays and the loop in reportSetAsideRuns
        // stops.
        return options.database
            .queueReport(crashEnvelope(options.dsn, *marker, crashedAt, release, environment, ended))
            .has_value();
    }
    // No marker, or one that does not parse: only the abnormal session end is reported.
    if (ended) {
        return options.database.queueReport(sessionEnvelope(options.dsn, *ended)).has_value();
    }
    // Nothing worth a report, such as a lone unparsable marker, so the run is removed.
    return true;
}

// Reports each run that was set aside, oldest first, until `stop`; the rest waits for the next start.
// Worker thread.
void reportEarlierRuns(const EarlierRunsOptions& options, std::stop_token stop) {
    options.database.reportSetAsideRuns([&](const SetAsideRun& run) {
        // Once stop is requested every remaining call answers false, which ends reportSetAsideRuns
        // at the next run.
        return !stop.stop_requested() && reportEarlierRun(options, run, stop);
    });
}

}  // namespace

CrashReporter::CrashReporter(CrashReporterOptions reporterOptions)
    : options(std::move(reporterOptions)), database(options.databaseFolder) {}

CrashReporter::~CrashReporter() {
    // close() checks the same flags, so the destructor only closes a reporter that started and was
    // not closed yet.
    if (started && !closed) {
        close();
    }
}

void CrashReporter::start() {
    // A second start() does nothing.
    if (started) {
        return;
    }
    started = true;
    database.create();
    instance = database.newInstance();
    // A failed lock does not stop the start; only the warning tells of it.
    if (auto locked = InstanceLock::acquire(instance.lock)) {
        instanceLock = std::move(*locked);
    } else {
        qWarning().noquote() << QStringLiteral(
                                    "Crash reporting: %1; a start of Velko Brisel in another session may "
                                    "report this one as ended abnormally (check that the folder is writable)")
                                    .arg(QString::fromStdString(locked.error()));
    }
    // Renames only: what is in the files is read on the worker thread.
    database.setAsideGoneInstances(instance.name);
    if (options.enableAutoSessionTracking) {
        const QDateTime now = QDateTime::currentDateTimeUtc();
        session = RunningSession{QUuid::createUuid().toString(QUuid::WithoutBraces), now};
        // These four fields are exactly what readPreviousSession reads back when a later start
        // finds this file.
        const auto written = database.writeSession(
            instance,
            QJsonDocument(QJsonObject{
                              {QStringLiteral("sid"), session->sid},
                              {QStringLiteral("started"), now.toString(Qt::ISODateWithMs)},
                              {QStringLiteral("release"), QString::fromStdString(options.release)},
                              {QStringLiteral("environment"), QString::fromStdString(options.environment)},
                          })
                .toJson(QJsonDocument::Compact));
        // The start report is only queued here. The worker's first hand-on reads it from the
        // outbox and sends it.
        const auto queued = database.queueReport(
            sessionEnvelope(options.dsn, {session->sid, now, now, true, SessionUpdate::Status::ok, 0,
                                          options.release, options.environment}));
        if (!written || !queued) {
            // Only the first failing write is named, and tellWriteFailure warns at most once.
            tellWriteFailure(!written ? written.error() : queued.error());
        }
    }
    // Without it, crashes go unreported.
    (void)installCrashHandler(instance.marker);
    startWorker();
}

// The worker has its own copy of what it reads and hands the outbox's reports to the main thread only
// while close() has not given up on it.
void CrashReporter::startWorker() {
    // Stays true until the main thread has run the last hand-on, or until close().
    reportingEarlier = true;
    earlierRunsWorker = std::jthread(
        [this, share = workerShare, workerOptions = earlierRunsOptions(options)](std::stop_token stop) {
            // The outbox is read on the worker thread. The abandoned check and the posting happen
            // under one lock, so close() cannot give up between them and leave a posting behind
            // it.
            const auto handOn = [&](bool last) {
                std::vector<QueuedReport> reports = readOutbox(workerOptions.database);
                const std::lock_guard lock(share->mutex);
                if (share->abandoned) {
                    return;
                }
                // Dropped with `network` when the reporter goes first.
                QMetaObject::invokeMethod(
                    &network,
                    [this, last, reports = std::move(reports)] {
                        reportingEarlier = reportingEarlier && !last;
                        // close() may have run between the posting and now; after it, nothing new
                        // is sent.
                        if (!closed) {
                            send(reports);
                        }
                    },
                    Qt::QueuedConnection);
            };
            handOn(false);  // what waited from earlier starts, and this session's start
            reportEarlierRuns(workerOptions, stop);
            handOn(true);
            {
                // `done` is set under the mutex that close() waits with, so its predicate cannot
                // miss the notification.
                const std::lock_guard lock(share->mutex);
                share->done = true;
            }
            share->ended.notify_all();
        });
}

std::vector<fs::path> CrashReporter::queuedReports() const {
    return database.queuedReports();
}

// A report that cannot be read is left out but stays in the outbox.
std::vector<CrashReporter::QueuedReport> CrashReporter::readOutbox(const CrashDatabase& database) {
    std::vector<QueuedReport> reports;
    for (fs::path& report : database.queuedReports()) {
        if (std::optional<QByteArray> envelope = CrashDatabase::readReport(report)) {
            reports.push_back({std::move(report), std::move(*envelope)});
        }
    }
    return reports;
}

void CrashReporter::send(const std::vector<QueuedReport>& reports) {
    for (const QueuedReport& queued : reports) {
        const fs::path& report = queued.file;
        // Each hand-on reads the whole outbox, so a file already sent, or still sending, can come
        // again; it is skipped.
        if (delivered.contains(report) ||
            std::any_of(inFlight.begin(), inFlight.end(),
                        [&](const auto& sending) { return sending.second == report; })) {
            continue;
        }
        QNetworkRequest request(options.dsn.envelopeUrl());
        request.setHeader(QNetworkRequest::ContentTypeHeader,
                          QStringLiteral("application/x-sentry-envelope"));
        request.setRawHeader("X-Sentry-Auth", QByteArray::fromStdString(options.dsn.authHeader()));
        request.setTransferTimeout(static_cast<int>(options.transferTimeout.count()));
        // The extra authorities are added to a copy of the default configuration, one per request.
        if (!options.extraCertificateAuthorities.isEmpty()) {
            QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
            tls.addCaCertificates(options.extraCertificateAuthorities);
            request.setSslConfiguration(tls);
        }
        QNetworkReply* reply = network.post(request, queued.envelope);  // owned by `network`, deleted below
        inFlight[reply] = report;
        QObject::connect(reply, &QNetworkReply::finished, reply, [this, reply] {
            // Deleted later on every path, including the early return below.
            reply->deleteLater();
            const auto found = inFlight.find(reply);
            // Not found when close() already cleared `inFlight` before aborting the reply, whose
            // abort still finishes it.
            if (found == inFlight.end()) {
                return;
            }
            const fs::path sent = found->second;
            inFlight.erase(found);
            const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            if ((status >= 200 && status <= 299) || isPermanentRefusal(status)) {
                CrashDatabase::removeReport(
                    sent);  // taken, or refused for good: sending it again changes nothing
                // Remembered so that an outbox list read before the removal does not send it
                // again.
                delivered.insert(sent);
            }
            // `whenIdle` is set only while close() waits, and ends that wait when the last reply
            // finishes.
            if (inFlight.empty() && whenIdle) {
                whenIdle();
            }
        });
    }
}

void CrashReporter::tellWriteFailure(const QString& reason) {
    if (std::exchange(writeFailureTold, true)) {
        return;
    }
    qWarning().noquote() << "Crash reporting:" << reason
                         << "- this run's session and crash reports are not kept until that folder has room "
                            "and can be written";
}

CrashReporter::CloseOutcome CrashReporter::close(Sending sending) {
    // Nothing started, or already closed, gives allSent with no further work.
    if (!started || closed) {
        return CloseOutcome::allSent;
    }
    closed = true;
    // One deadline bounds both the wait for the worker and the wait for sends.
    const auto deadline = std::chrono::steady_clock::now() + options.closeBound;
    earlierRunsWorker.request_stop();
    bool workerEnded = false;
    {
        std::unique_lock lock(workerShare->mutex);
        // wait_until answers the predicate, so `workerEnded` is false only when the deadline
        // passed first.
        workerEnded = workerShare->ended.wait_until(lock, deadline, [this] { return workerShare->done; });
        // Set even when the worker ended, so no hand-on can post to this reporter from now on.
        workerShare->abandoned = true;
    }
    if (workerEnded) {
        earlierRunsWorker.join();
    } else {
        qWarning().noquote() << "Crash reporting: naming the frames of an earlier crash did not stop within"
                             << options.closeBound.count()
                             << "ms; quitting without it (the crash is reported at the next start)";
        // The detached worker keeps its own copies; having seen `abandoned`, its hand-ons post
        // nothing.
        earlierRunsWorker.detach();
    }
    reportingEarlier = false;
    uninstallCrashHandler();
    if (session) {
        const QDateTime now = QDateTime::currentDateTimeUtc();
        const QByteArray end = sessionEnvelope(
            options.dsn, {session->sid, session->started, now, false, SessionUpdate::Status::exited, 0,
                          options.release, options.environment});
        // The end report is always queued, and is sent now only within the bound; otherwise a
        // later start sends it.
        if (auto report = database.queueReport(end); !report) {
            tellWriteFailure(report.error());
        } else if (sending == Sending::withinBound) {
            send({{std::move(*report), end}});
        }
        // Removed so that a later start does not take this session for one that ended abnormally.
        database.removeSession(instance);
    }
    instanceLock.reset();  // after the session file: a live session file always has its lock
    // Rounded up, so 0.4 ms left becomes 1 ms rather than no wait at all.
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (sending == Sending::withinBound && !inFlight.empty() && left.count() > 0) {
        QEventLoop loop;
        QTimer bound;
        bound.setSingleShot(true);
        QObject::connect(&bound, &QTimer::timeout, &loop, &QEventLoop::quit);
        // The loop ends at whichever comes first: the last reply finishing or the timer.
        whenIdle = [&loop] {
            loop.quit();
        };
        bound.start(left);
        loop.exec();
        whenIdle = nullptr;
    }
    // Copied and cleared before aborting: each abort finishes its reply, whose handler then finds
    // nothing in `inFlight`.
    const auto abandoned = inFlight;
    inFlight.clear();  // their reports stay in the outbox
    for (const auto& [reply, report] : abandoned) {
        reply->abort();
    }
    // someKept when any report remains in the outbox, such as an aborted send or one refused for a
    // while.
    return queuedReports().empty() ? CloseOutcome::allSent : CloseOutcome::someKept;
}

std::string crashReportRelease() {
    // An empty build number becomes "0". Build "57" gives "velko-brisel@57+" followed by the first
    // 12 characters of the commit, or all of them if it is shorter.
    const std::string build = build_info::kBuildNumber.empty() ? "0" : std::string(build_info::kBuildNumber);
    return "velko-brisel@" + build + "+" + std::string(build_info::kCommit.substr(0, 12));
}

std::unique_ptr<CrashReporter> makeCrashReporter(const std::string& release) {
    std::optional<CrashReportDsn> dsn = crashReportingDsn();
    // Without a DSN there is no reporter at all; every option not set here keeps its default.
    if (!dsn) {
        return nullptr;
    }
    CrashReporterOptions options;
    options.dsn = std::move(*dsn);
    options.environment = crashReportEnvironment(build_info::kBranch);
    options.release = release;
    options.databaseFolder = CrashDatabase::userFolder();
    return std::make_unique<CrashReporter>(std::move(options));
}

}  // namespace brisel::desktop::components
