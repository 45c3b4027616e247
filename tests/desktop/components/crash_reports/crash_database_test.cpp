// The crash database's outbox keeps at most its cap of reports, never counting an empty file.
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

}  // namespace
}  // namespace brisel::desktop::components
