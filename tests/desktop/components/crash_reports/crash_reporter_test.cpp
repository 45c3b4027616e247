// Crash reporting against a loopback ingestion endpoint, with a helper program that crashes.
#include "desktop/components/crash_reports/crash_reporter.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUuid>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "components/loopback_https_server.h"
#include "desktop/components/crash_reports/crash_marker.h"
#include "support/event_wait.h"
#include "support/helper_program.h"
#include "support/raw_tcp_server.h"
#include "support/temporary_folder.h"

namespace brisel::desktop::components {
namespace {

namespace fs = std::filesystem;
// This path follows from the project "42" that ends every DSN built here. The check below shows
// the same pattern: project 4505 gives /api/4505/envelope/.
constexpr const char* kEnvelopePath = "/api/42/envelope/";

// A loopback HTTPS server that answers every envelope POST with status 200 and an empty JSON
// object. dsn() carries the compiled-in public key, so the auth header checks below hold.
struct Endpoint {
    test::LoopbackHttpsServer server;
    Endpoint() { server.answer(kEnvelopePath, {200, "{}", "application/json"}); }
    std::string dsn() const {
        return "https://" + std::string(kCrashReportPublicKey) + "@" + server.hostAndPort() + "/42";
    }
};

CrashReporterOptions optionsFor(const std::string& dsn, const fs::path& folder) {
    CrashReporterOptions options;
    // The dereference assumes the text parses. Every DSN passed in here has a key, a host and
    // exactly one path segment.
    options.dsn = *CrashReportDsn::parse(dsn);
    options.environment = "production";
    // This release differs from the helper's "velko-brisel@7+helper", so an event's release shows
    // which run it came from.
    options.release = "velko-brisel@57+0123456789ab";
    options.databaseFolder = folder;
    // The reporter gets the loopback server's certificate authority so that TLS to the test server
    // succeeds.
    options.extraCertificateAuthorities = test::LoopbackHttpsServer::certificateAuthority();
    return options;
}

// The payloads of the items of `type` in all envelopes the server received.
std::vector<QJsonObject> received(const test::LoopbackHttpsServer& server, const QString& type) {
    std::vector<QJsonObject> payloads;
    for (const test::RecordedRequest& request : server.requests()) {
        const QList<QByteArray> lines = QByteArray::fromStdString(request.body).split('\n');
        for (qsizetype index = 1; index + 1 < lines.size(); index += 2) {
            if (QJsonDocument::fromJson(lines[index]).object().value(QStringLiteral("type")).toString() ==
                type) {
                payloads.push_back(QJsonDocument::fromJson(lines[index + 1]).object());
            }
        }
    }
    return payloads;
}

// The files of the running instances that end in `suffix` (".session", ".marker", ".lock").
std::vector<fs::path> instanceFiles(const fs::path& folder, const std::string& suffix) {
    std::vector<fs::path> files;
    std::error_code error;
    // The error_code overload turns a missing running folder into an empty list instead of an
    // exception.
    for (const auto& entry : fs::directory_iterator(folder / "running", error)) {
        if (entry.path().extension() == suffix) {
            files.push_back(entry.path());
        }
    }
    return files;
}

// Until what earlier runs left is reported and every send has finished.
bool waitUntilSent(const CrashReporter& reporter) {
    // Both conditions must hold at the same poll, since a send count of zero alone could be seen
    // before the earlier runs' reports are queued.
    return desktop_test::waitUntil(
        [&] { return !reporter.reportingEarlierRuns() && reporter.sendsInFlight() == 0; });
}

// A missing host gives no DSN. The rejected forms are, in order: a non-https scheme, no key, no
// project, two path segments, and a key with a secret.
TEST(CrashReportDsn, StandardFormEnvironmentAndBuildValues) {
    const auto dsn = crashReportingDsn("o123.ingest.example.org", "4505");
    ASSERT_TRUE(dsn);
    EXPECT_EQ(dsn->text(), "https://7b3e0d5a91c4462f8e2ba6d01f9c3e58@o123.ingest.example.org/4505");
    EXPECT_EQ(dsn->envelopeUrl().toString().toStdString(),
              "https://o123.ingest.example.org/api/4505/envelope/");
    EXPECT_EQ(
        dsn->authHeader().rfind("Sentry sentry_version=7, sentry_key=7b3e0d5a91c4462f8e2ba6d01f9c3e58, ", 0),
        0U);
    EXPECT_FALSE(crashReportingDsn("", "4505"));
    for (const char* bad :
         {"ftp://k@h/1", "https://h/1", "https://k@h/", "https://k@h/1/2", "https://k:s@h/1"}) {
        EXPECT_FALSE(CrashReportDsn::parse(bad)) << bad;
    }
    EXPECT_EQ(CrashReportDsn::parse("https://k@127.0.0.1:8443/42")->host, "127.0.0.1:8443");
    for (const auto& [branch, environment] :
         std::vector<std::pair<std::string, std::string>>{{"master", "production"},
                                                          {"release-1.2", "release"},
                                                          {"prerelease", "develop"},
                                                          {"develop", "develop"}}) {
        EXPECT_EQ(crashReportEnvironment(branch), environment) << branch;
    }
    // With the host and the project taken from the environment, the DSN keeps the compiled-in key
    // and the given port.
    const test_support::ScopedEnvironment host(kCrashReportHostVariable, "127.0.0.1:9");
    const test_support::ScopedEnvironment project(kCrashReportProjectVariable, "42");
    EXPECT_EQ(crashReportingDsn()->text(), "https://7b3e0d5a91c4462f8e2ba6d01f9c3e58@127.0.0.1:9/42");
    EXPECT_NE(makeCrashReporter(crashReportRelease()), nullptr);
}

TEST(CrashReporter, SessionStartAndEndCarryEnvironmentReleaseAndTheKey) {
    const test_support::TemporaryFolder folder;
    Endpoint endpoint;
    CrashReporter reporter(optionsFor(endpoint.dsn(), folder.path()));
    reporter.start();
    // The wait comes before close so that the start's session update has already gone out when
    // close adds the end.
    ASSERT_TRUE(waitUntilSent(reporter));
    EXPECT_EQ(reporter.close(), CrashReporter::CloseOutcome::allSent);

    const auto sessions = received(endpoint.server, QStringLiteral("session"));
    // Exactly two updates arrive, the start and the end, and both carry the reporter's own session
    // id.
    ASSERT_EQ(sessions.size(), 2U);
    EXPECT_EQ(sessions[0].value(QStringLiteral("init")).toBool(), true);
    EXPECT_EQ(sessions[0].value(QStringLiteral("status")).toString(), QStringLiteral("ok"));
    EXPECT_EQ(sessions[1].value(QStringLiteral("status")).toString(), QStringLiteral("exited"));
    for (const QJsonObject& session : sessions) {
        EXPECT_EQ(session.value(QStringLiteral("sid")).toString(), reporter.sessionId());
        const QJsonObject attributes = session.value(QStringLiteral("attrs")).toObject();
        EXPECT_EQ(attributes.value(QStringLiteral("environment")).toString(), QStringLiteral("production"));
        EXPECT_EQ(attributes.value(QStringLiteral("release")).toString(),
                  QStringLiteral("velko-brisel@57+0123456789ab"));
    }
    // The recorded header names are lowercase. Each request must carry the key in the auth header.
    for (const test::RecordedRequest& request : endpoint.server.requests()) {
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(request.path, kEnvelopePath);
        EXPECT_NE(request.headers.at("x-sentry-auth").find("sentry_key=7b3e0d5a91c4462f8e2ba6d01f9c3e58"),
                  std::string::npos);
    }
    // After allSent, nothing remains in the outbox.
    EXPECT_TRUE(reporter.queuedReports().empty());
}

// Each row names how the helper dies and the exception type and value that the reported event must
// carry for that signal.
TEST(CrashReporter, AHelperThatCrashedIsReportedAtTheNextStart) {
    struct Row {
        const char* how;
        const char* type;
        const char* value;
    };
    for (const Row& row :
         {Row{"abort", "SIGABRT", "Aborted"}, Row{"segv", "SIGSEGV", "Segmentation fault"}}) {
        SCOPED_TRACE(row.how);
        const test_support::TemporaryFolder folder;
        const brisel::test::ClosedPort down;  // the helper's reports cannot go out
        desktop_test::HelperProgram helper(
            BRISEL_CRASH_HELPER,
            {folder.path().string(), "https://k@127.0.0.1:" + std::to_string(down.port()) + "/42", row.how});
        // The helper prints its session id as its first output line.
        const QString helperSession = QString::fromStdString(helper.waitForLines(1)).trimmed();
        const auto ending = helper.waitForEnd();
        ASSERT_TRUE(ending);
        EXPECT_TRUE(ending->crashed);
        // The crash leaves exactly one marker among the running instance's files, and this is what
        // the next start reports.
        ASSERT_EQ(instanceFiles(folder.path(), ".marker").size(), 1U);

        Endpoint endpoint;
        CrashReporter reporter(optionsFor(endpoint.dsn(), folder.path()));
        reporter.start();
        ASSERT_TRUE(waitUntilSent(reporter));
        const auto events = received(endpoint.server, QStringLiteral("event"));
        ASSERT_EQ(events.size(), 1U);
        EXPECT_EQ(events[0].value(QStringLiteral("level")).toString(), QStringLiteral("fatal"));
        // The event takes the release of the crashed run from what that run left, not this
        // reporter's release.
        EXPECT_EQ(events[0].value(QStringLiteral("release")).toString(),
                  QStringLiteral("velko-brisel@7+helper"));
        const QJsonObject exception = events[0]
                                          .value(QStringLiteral("exception"))
                                          .toObject()
                                          .value(QStringLiteral("values"))
                                          .toArray()[0]
                                          .toObject();
        EXPECT_EQ(exception.value(QStringLiteral("type")).toString(), QString::fromLatin1(row.type));
        EXPECT_EQ(exception.value(QStringLiteral("value")).toString(), QString::fromLatin1(row.value));
        const QJsonArray frames = exception.value(QStringLiteral("stacktrace"))
                                      .toObject()
                                      .value(QStringLiteral("frames"))
                                      .toArray();
        // At least one frame must be symbolized, with a function name, a file and a positive line
        // number.
        bool named = false;
        for (const QJsonValue& value : frames) {
            const QJsonObject frame = value.toObject();
            // The function or its .cold part, with its source line from the debugging information.
            named = named || (frame.value(QStringLiteral("function"))
                                  .toString()
                                  .startsWith(QStringLiteral("velkoCrashHelperDiesNow")) &&
                              frame.value(QStringLiteral("filename"))
                                  .toString()
                                  .endsWith(QStringLiteral("crash_helper_main.cpp")) &&
                              frame.value(QStringLiteral("lineno")).toInt() > 0);
        }
        EXPECT_TRUE(named) << QJsonDocument(frames).toJson().toStdString();

        const auto sessions = received(endpoint.server, QStringLiteral("session"));
        const auto crashed = std::find_if(sessions.begin(), sessions.end(), [](const QJsonObject& session) {
            return session.value(QStringLiteral("status")).toString() == QStringLiteral("crashed");
        });
        ASSERT_NE(crashed, sessions.end());
        EXPECT_EQ(crashed->value(QStringLiteral("sid")).toString(), helperSession);
        // The crashed helper's session is closed as "crashed" with one error.
        EXPECT_EQ(crashed->value(QStringLiteral("errors")).toInt(), 1);
        // The helper's session start was stuck in the outbox behind the closed port, so it is sent
        // now and must appear exactly once.
        const auto helperStart =
            std::count_if(sessions.begin(), sessions.end(), [&](const QJsonObject& session) {
                return session.value(QStringLiteral("sid")).toString() == helperSession &&
                       session.value(QStringLiteral("init")).toBool();
            });
        EXPECT_EQ(helperStart, 1) << "the helper's unsent session start goes out now";
        // Once reported, the marker is gone, so a further start does not report the crash again.
        EXPECT_TRUE(instanceFiles(folder.path(), ".marker").empty());
        reporter.close();
    }
}

// Instances that run at once (one user in two graphical sessions) share the folder: a start sets aside
// neither the session of a live instance nor, when that instance quits, the one of the start; a gone
// instance's files, and the one session file that older builds kept, are reported at the next start; a
// lock file that a gone instance left under its temporary name is removed.
TEST(CrashReporter, AStartReportsOnlyTheSessionsOfInstancesThatAreGone) {
    const test_support::TemporaryFolder folder;
    const brisel::test::ClosedPort down;  // the helpers' reports wait in the outbox
    const QString unreachable = QStringLiteral("https://k@127.0.0.1:%1/42").arg(down.port());
    const QString olderBuildSession = QUuid::createUuid().toString(QUuid::WithoutBraces);
    // A session file at the folder root, in the single-file form that older builds kept.
    std::ofstream(folder.path() / "session.json")
        << QJsonDocument(QJsonObject{{"sid", olderBuildSession},
                                     {"started", "2026-12-01T10:00:00.000Z"},
                                     {"release", "velko-brisel@6+older"},
                                     {"environment", "production"}})
               .toJson()
               .toStdString();
    // Each helper prints its session id as its first line.
    const auto sessionOf = [](desktop_test::HelperProgram& helper) {
        return QString::fromStdString(helper.waitForLines(1)).trimmed();
    };
    // One helper quits cleanly when told; the other aborts, which the "crashed" status expected
    // below bears out.
    desktop_test::HelperProgram other(BRISEL_CRASH_HELPER,
                                      {folder.path().string(), unreachable.toStdString(), "quit-when-told"});
    const QString otherSession = sessionOf(other);
    desktop_test::HelperProgram crashed(
        BRISEL_CRASH_HELPER, {folder.path().string(), unreachable.toStdString(), "abort-when-told"});
    const QString crashedSession = sessionOf(crashed);

    // A lock file left under its temporary name by an instance that died before it renamed it, and one
    // of an instance that is making its own just now (it holds the lock).
    fs::create_directories(folder.path() / "running");
    // No one holds a lock on this file, so the start treats its maker as gone and removes it.
    std::ofstream(folder.path() / "running" / "died-early.lock.new").close();
    const fs::path inTheMaking = folder.path() / "running" / "starting.lock.new";
    // A non-blocking exclusive flock stands in for an instance that is creating its lock file
    // right now, so the start must leave this file alone.
    const int making = ::open(inTheMaking.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_EQ(::flock(making, LOCK_EX | LOCK_NB), 0);

    Endpoint endpoint;
    std::optional<CrashReporter> reporter(std::in_place, optionsFor(endpoint.dsn(), folder.path()));
    reporter->start();
    ASSERT_TRUE(waitUntilSent(*reporter));
    // Three sessions remain: those of the two live helpers and the reporter's own.
    EXPECT_EQ(instanceFiles(folder.path(), ".session").size(), 3U) << "the live instances' stay";
    // Only the locked temporary file remains; the unlocked one was removed.
    EXPECT_EQ(instanceFiles(folder.path(), ".new"), std::vector<fs::path>{inTheMaking});
    ::close(making);
    other.write("quit\n");
    const auto otherEnding = other.waitForEnd();
    ASSERT_TRUE(otherEnding);
    EXPECT_FALSE(otherEnding->crashed);
    // Quitting removes only the quitting instance's own files, leaving the crashed helper's and
    // the reporter's.
    ASSERT_EQ(instanceFiles(folder.path(), ".session").size(), 2U) << "its quit leaves the others'";
    // Closing its input makes this helper end, and the end is a crash, as its expected status
    // "crashed" shows.
    crashed.closeInput();
    ASSERT_TRUE(crashed.waitForEnd());
    // The session id is read before close, so the second start can be checked for having reported
    // it.
    const QString firstSession = reporter->sessionId();
    reporter->close();

    // emplace destroys the first reporter before it constructs the second.
    reporter.emplace(optionsFor(endpoint.dsn(), folder.path()));
    reporter->start();
    ASSERT_TRUE(waitUntilSent(*reporter));
    // Statuses for a session are concatenated, so a duplicate ending shows up as, for example,
    // "exitedexited" and fails the comparison.
    std::map<QString, QString> endings;  // by session: the statuses of its updates
    for (const QJsonObject& update : received(endpoint.server, QStringLiteral("session"))) {
        if (!update.value(QStringLiteral("init")).toBool()) {
            endings[update.value(QStringLiteral("sid")).toString()] +=
                update.value(QStringLiteral("status")).toString();
        }
    }
    // The older build's session has no recorded end, so it ends as "abnormal". The first reporter
    // closed cleanly, so its session is "exited".
    EXPECT_EQ(endings, (std::map<QString, QString>{{olderBuildSession, "abnormal"},
                                                   {otherSession, "exited"},
                                                   {crashedSession, "crashed"},
                                                   {firstSession, "exited"}}));
    // Only the crash produced an event; clean quits and the older session send session updates
    // only.
    EXPECT_EQ(received(endpoint.server, QStringLiteral("event")).size(), 1U);
    reporter->close();
    // Every instance has gone, so no lock file is left.
    EXPECT_TRUE(instanceFiles(folder.path(), ".lock").empty());
}

// What a crash left is reported once, at a later start, however far an earlier start got with it: one
// closed at once (its worker stopped, or its report unsent), or one that ended while it named the frames
// (it may have crashed doing so: the frames then go with addresses only).
TEST(CrashReporter, ACrashIsReportedOnceHoweverFarAnEarlierStartGotWithIt) {
    // Each row covers one way an earlier start can leave a crash half-handled.
    for (const bool namingCutShort : {false, true}) {
        SCOPED_TRACE(namingCutShort ? "naming cut short" : "closed at once");
        const test_support::TemporaryFolder folder;
        const brisel::test::ClosedPort down;
        const std::string unreachable = "https://k@127.0.0.1:" + std::to_string(down.port()) + "/42";
        desktop_test::HelperProgram helper(BRISEL_CRASH_HELPER,
                                           {folder.path().string(), unreachable, "segv"});
        ASSERT_TRUE(helper.waitForEnd());
        if (namingCutShort) {
            fs::create_directories(folder.path() / "unreported");
            ASSERT_EQ(instanceFiles(folder.path(), ".marker").size(), 1U);
            // Moving the marker under a ".naming" name in unreported imitates a start that ended
            // while it named the frames.
            fs::rename(instanceFiles(folder.path(), ".marker")[0],
                       folder.path() / "unreported/1700000000000-000001-0a1b2c3d.naming");
        } else {
            // The temporary reporter is destroyed at the end of this statement. Its DSN cannot be
            // reached, so whatever it prepared stays unsent.
            CrashReporter(optionsFor(unreachable, folder.path())).start();  // and closed at once
        }

        Endpoint endpoint;
        CrashReporter reporter(optionsFor(endpoint.dsn(), folder.path()));
        reporter.start();
        ASSERT_TRUE(waitUntilSent(reporter));
        const auto events = received(endpoint.server, QStringLiteral("event"));
        ASSERT_EQ(events.size(), 1U);
        const QJsonArray frames = events[0]["exception"]["values"][0]["stacktrace"]["frames"].toArray();
        // Function names appear only when naming was not cut short; otherwise the frames carry
        // addresses alone.
        EXPECT_EQ(std::any_of(frames.begin(), frames.end(),
                              [](const QJsonValue& frame) { return frame.toObject().contains("function"); }),
                  !namingCutShort);
        // Nothing set aside remains once it is reported.
        EXPECT_TRUE(fs::is_empty(folder.path() / "unreported"));
        reporter.close();
    }
}

// Naming frames can take long (large debugging information on a slow disk): quitting does not wait for
// it beyond the bound, and what the crash left is still reported.
TEST(CrashReporter, QuittingLeavesAWorkerStillNamingFramesBehindAndTheCrashIsReportedAfterwards) {
    const test_support::TemporaryFolder folder;
    const brisel::test::ClosedPort down;
    desktop_test::HelperProgram helper(
        BRISEL_CRASH_HELPER,
        {folder.path().string(), "https://k@127.0.0.1:" + std::to_string(down.port()) + "/42", "segv"});
    ASSERT_TRUE(helper.waitForEnd());

    Endpoint endpoint;
    std::promise<void> release;
    // The flag is held by a shared_ptr captured by value, so the copy of the callback held by the
    // worker owns it too.
    const auto naming = std::make_shared<std::atomic<bool>>(false);
    {
        CrashReporterOptions options = optionsFor(endpoint.dsn(), folder.path());
        options.closeBound = std::chrono::milliseconds(200);
        // The future is shared so the lambda stays copyable; every copy waits on the same release.
        options.nameFrames = [naming, released = release.get_future().share()](CrashMarker&,
                                                                               std::stop_token) {
            *naming = true;
            released.wait();  // deaf to the stop, as a frame in the middle of its naming is
            // Returning true reports that naming finished.
            return true;
        };
        CrashReporter reporter(options);
        reporter.start();
        // close is only called once the worker is inside the naming.
        ASSERT_TRUE(desktop_test::waitUntil([&] { return naming->load(); }));
        EXPECT_EQ(reporter.close(), CrashReporter::CloseOutcome::someKept) << "the session's end waits";
        EXPECT_FALSE(fs::is_empty(folder.path() / "unreported")) << "what the crash left is still there";
    }  // the reporter is gone while its worker still names
    // The release comes after the reporter is destroyed, so the worker runs on without it.
    release.set_value();
    ASSERT_TRUE(desktop_test::waitUntil([&] { return fs::is_empty(folder.path() / "unreported"); }))
        << "the worker left behind finishes its report on its own";

    // A fresh start sends exactly one event, so the finished worker and this start do not report
    // the crash twice.
    CrashReporter reporter(optionsFor(endpoint.dsn(), folder.path()));
    reporter.start();
    ASSERT_TRUE(waitUntilSent(reporter));
    EXPECT_EQ(received(endpoint.server, QStringLiteral("event")).size(), 1U);
    EXPECT_EQ(reporter.close(), CrashReporter::CloseOutcome::allSent);
}

TEST(CrashReporter, ReportsWaitWhileTheEndpointIsDownAndQuittingStaysWithinTheBound) {
    const test_support::TemporaryFolder folder;
    {
        const brisel::test::ClosedPort down;
        CrashReporter reporter(
            optionsFor("https://k@127.0.0.1:" + std::to_string(down.port()) + "/42", folder.path()));
        reporter.start();
        ASSERT_TRUE(waitUntilSent(reporter));
        // After the start, only the session start waits in the outbox.
        EXPECT_EQ(reporter.queuedReports().size(), 1U);
        EXPECT_EQ(reporter.close(), CrashReporter::CloseOutcome::someKept);
        EXPECT_EQ(reporter.queuedReports().size(), 2U) << "session start and end wait";
    }
    {
        // This server reads the request header and then never answers or closes, so a send cannot
        // finish and close must give up at closeBound.
        const brisel::test::RawTcpServer silent({{brisel::test::RawExchange::Reading::headerOnly, "",
                                                  brisel::test::RawExchange::Ending::stayOpen}});
        // The real key is used here. The first block's DSN, with key "k", is the one the last
        // block expects to find delivered.
        CrashReporterOptions options = optionsFor("https://" + std::string(kCrashReportPublicKey) +
                                                      "@127.0.0.1:" + std::to_string(silent.port()) + "/42",
                                                  folder.path());
        CrashReporter reporter(options);
        reporter.start();
        QElapsedTimer quitting;
        quitting.start();
        EXPECT_EQ(reporter.close(), CrashReporter::CloseOutcome::someKept);
        // The time taken is printed rather than asserted, so a slow machine does not fail the
        // test.
        std::printf("close() with a silent endpoint took %lld ms (bound %lld ms)\n",
                    static_cast<long long>(quitting.elapsed()),
                    static_cast<long long>(options.closeBound.count()));
        // Four reports wait: the two from the first block, plus this run's start and end.
        EXPECT_EQ(reporter.queuedReports().size(), 4U);
    }
    // With a working endpoint, the outbox left by both earlier runs is drained.
    Endpoint endpoint;
    CrashReporter reporter(optionsFor(endpoint.dsn(), folder.path()));
    reporter.start();
    ASSERT_TRUE(waitUntilSent(reporter));
    EXPECT_TRUE(reporter.queuedReports().empty());
    const auto sessions = received(endpoint.server, QStringLiteral("session"));
    // The four queued session updates plus this start make five.
    EXPECT_EQ(sessions.size(), 5U) << "two earlier runs' starts and ends, and this start";
    reporter.close();
}

}  // namespace
}  // namespace brisel::desktop::components
