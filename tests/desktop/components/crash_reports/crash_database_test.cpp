// The crash database's outbox keeps at most its cap of reports, never counting an empty file; a run set
// aside is reported by one instance at a time.
#include "desktop/components/crash_reports/crash_database.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/temporary_folder.h"

namespace brisel::desktop::components {
namespace {

namespace fs = std::filesystem;

std::vector<fs::path> filesIn(const fs::path& folder) {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(folder)) {
        files.push_back(entry.path());
    }
    return files;
}

TEST(CrashDatabase, TheOutboxKeepsTheNewestReportsUpToItsCapAndNoEmptyOne) {
    const test_support::TemporaryFolder folder;
    const CrashDatabase database(folder.path());
    database.create();
    // Empty envelopes that an older build left on a full disk: no reports, and removed.
    for (const char* name :
         {"0000000000001-000001-empty001.envelope", "9999999999999-000001-empty002.envelope"}) {
        std::ofstream(folder.path() / "outbox" / name).close();
    }
    std::vector<fs::path> queued;
    for (std::size_t index = 0; index < CrashDatabase::kMaxQueuedReports + 3; ++index) {
        const auto report = database.queueReport(QByteArray("report ") + QByteArray::number(index));
        ASSERT_TRUE(report) << report.error().toStdString();
        queued.push_back(*report);
    }
    const std::vector<fs::path> kept = database.queuedReports();
    EXPECT_EQ(kept, std::vector<fs::path>(queued.begin() + 3, queued.end()));
    EXPECT_EQ(filesIn(folder.path() / "outbox").size(), CrashDatabase::kMaxQueuedReports);
    EXPECT_EQ(CrashDatabase::readReport(kept.back()), "report 102");

    const auto empty = database.queueReport(QByteArray());
    ASSERT_FALSE(empty);
    EXPECT_EQ(database.queuedReports(), kept);
}

// Two starts at once (a login start and a click) share what was set aside: a run that one of them
// reports is left to it by the other; a run given back (the reporter stopped) and a run whose reporter
// died (its claim is left unlocked) go to a later start, and nothing of it stays afterwards.
TEST(CrashDatabase, ASetAsideRunIsReportedByOneInstanceAtATime) {
    const test_support::TemporaryFolder folder;
    const CrashDatabase first(folder.path());
    first.create();
    std::ofstream(folder.path() / "session.json") << "{}";
    first.setAsideGoneInstances("first");

    const CrashDatabase second(folder.path());
    std::vector<fs::path> reportedByFirst;
    std::vector<fs::path> reportedBySecond;
    const auto reportInto = [](std::vector<fs::path>& reported) {
        return [&reported](const SetAsideRun& run) {
            reported.push_back(run.session);
            return true;
        };
    };
    first.reportSetAsideRuns([&](const SetAsideRun& run) {
        reportedByFirst.push_back(run.session);
        second.reportSetAsideRuns(reportInto(reportedBySecond));  // while the first reports it
        return false;                                             // given back
    });
    ASSERT_EQ(reportedByFirst.size(), 1U);
    EXPECT_TRUE(fs::exists(reportedByFirst[0]));
    EXPECT_EQ(reportedBySecond, std::vector<fs::path>{}) << "the run the first reports is left to it";

    const fs::path claimOfTheDead = fs::path(reportedByFirst[0]).replace_extension(".claim");
    std::ofstream(claimOfTheDead).close();
    second.reportSetAsideRuns(reportInto(reportedBySecond));
    EXPECT_EQ(reportedBySecond, reportedByFirst);
    EXPECT_TRUE(fs::is_empty(folder.path() / "unreported"));
    first.reportSetAsideRuns(reportInto(reportedByFirst));
    EXPECT_EQ(reportedByFirst.size(), 1U) << "a run is reported once";
}

}  // namespace
}  // namespace brisel::desktop::components
