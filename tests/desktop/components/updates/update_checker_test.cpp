// Update checks against a loopback HTTPS feed server.
#include "desktop/components/updates/update_checker.h"

#include <gtest/gtest.h>

#include <QPushButton>

#include <optional>
#include <string>
#include <vector>

#include "components/loopback_https_server.h"
#include "desktop/components/build_info.h"
#include "desktop/components/updates/update_feed.h"
#include "support/event_wait.h"
#include "support/raw_tcp_server.h"
#include "support/temporary_folder.h"

namespace brisel::desktop::components {
namespace {

using Kind = UpdateCheckOutcome::Kind;

// Builds an RSS feed with one item per (build, url) pair, in the given order. The version is "1."
// followed by the build, so build 12 becomes version "1.12", and every enclosure claims a length
// of 10.
std::string feed(const std::vector<std::pair<int, std::string>>& builds) {
    std::string items;
    for (const auto& [build, url] : builds) {
        items += "<item><title>Velko Brisel " + std::to_string(build) + "</title><velko:build>" +
                 std::to_string(build) + "</velko:build><velko:version>1." + std::to_string(build) +
                 "</velko:version><enclosure url=\"" + url +
                 "\" length=\"10\" type=\"application/gzip\"/></item>";
    }
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?><rss version=\"2.0\" xmlns:velko=\"urn:velko:update\">"
           "<channel><title>Velko Brisel</title>" +
           items + "</channel></rss>";
}

TEST(UpdateFeed, PathFollowsTheBranchAndTheHostIsADeploymentValue) {
    struct Row {
        std::string_view branch;
        std::string path;
    };
    // Only master maps to STABLE. Release and prerelease branches keep their own name after
    // LATEST_, and any other branch, such as feature/tray, falls back to the develop feed.
    for (const Row& row : std::vector<Row>{
             {"master", "STABLE/briselcast.xml.rss"},
             {"release-1.2", "LATEST_release-1.2/briselcast.xml.rss"},
             {"prerelease", "LATEST_prerelease/briselcast.xml.rss"},
             {"develop", "LATEST_develop/briselcast.xml.rss"},
             {"feature/tray", "LATEST_develop/briselcast.xml.rss"},
         }) {
        EXPECT_EQ(updateFeedPath(row.branch), row.path) << row.branch;
    }
    EXPECT_EQ(updateFeedUrl("updates.example.org", "master")->toString().toStdString(),
              "https://updates.example.org/STABLE/briselcast.xml.rss");
    // An empty host gives no URL at all, not a URL with an empty host.
    EXPECT_FALSE(updateFeedUrl("", "master"));

    // With the override variable unset, the host comes from the build, and only a build without a
    // host gets no checker from the factory.
    const test_support::ScopedEnvironment noOverride(kUpdateFeedHostVariable, std::nullopt);
    EXPECT_EQ(updateFeedHost(), std::string(build_info::kUpdateFeedHost));
    if (build_info::kUpdateFeedHost.empty()) {
        EXPECT_EQ(makeUpdateChecker(), nullptr) << "no feed host: no updater";
    }
    // The override may carry a port, and the checker's feed URL joins it with the path for this
    // build's branch.
    const test_support::ScopedEnvironment overridden(kUpdateFeedHostVariable, "127.0.0.1:8443");
    ASSERT_NE(makeUpdateChecker(), nullptr);
    EXPECT_EQ(makeUpdateChecker()->feedURL().toString().toStdString(),
              "https://127.0.0.1:8443/" + updateFeedPath(build_info::kBranch));
}

TEST(UpdateChecker, OffersTheNewestBuildAboveTheRunningOneOrSaysWhy) {
    test::LoopbackHttpsServer server;
    const test_support::ScopedEnvironment host(kUpdateFeedHostVariable, server.hostAndPort());
    const std::string path = "/" + updateFeedPath(build_info::kBranch);
    const std::string download = "https://downloads.example.org/velko-brisel-12.tar.gz";

    struct Row {
        const char* label;
        test::LoopbackHttpsServer::Answer answer;
        bool trusted;
        Kind kind;
        std::uint64_t offered;    // updateAvailable
        std::string messagePart;  // failed
    };
    // The running build is 10. In the first row the expected offer is 12, not 30, whose download
    // address is plain http, and the order of the items does not matter. Builds 10 and 3 give up
    // to date, because an equal build is not offered.
    const std::vector<Row> rows{
        {"a newer item",
         {200, feed({{5, download}, {12, download}, {9, download}, {30, "http://plain.example.org/x"}}),
          "application/rss+xml"},
         true,
         Kind::updateAvailable,
         12,
         ""},
        {"only older or equal items",
         {200, feed({{10, download}, {3, download}}), "application/rss+xml"},
         true,
         Kind::upToDate,
         0,
         ""},
        {"no items", {200, feed({}), "application/rss+xml"}, true, Kind::upToDate, 0, ""},
        {"404", {404, "gone", "text/plain"}, true, Kind::failed, 0, "HTTP 404"},
        {"malformed XML",
         {200, "<rss><channel><item></channel>", "application/rss+xml"},
         true,
         Kind::failed,
         0,
         "not valid"},
        {"not RSS", {200, "<html></html>", "text/html"}, true, Kind::failed, 0, "not an RSS document"},
        {"an untrusted certificate",
         {200, feed({{12, download}}), "application/rss+xml"},
         false,
         Kind::failed,
         0,
         "could not be read"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        // The same server is reprogrammed for each row at the branch's feed path, and each row
        // gets a fresh checker.
        server.answer(path, row.answer);
        UpdateCheckerSettings settings;
        settings.feedUrl = *updateFeedUrl();
        settings.runningBuild = 10;
        if (row.trusted) {
            // Without the loopback server's authority added, its certificate is not trusted, and
            // the check must fail with "could not be read" even though the answer is a valid feed.
            settings.extraCertificateAuthorities = test::LoopbackHttpsServer::certificateAuthority();
        }
        UpdateChecker checker(settings);
        std::optional<UpdateCheckOutcome> outcome;
        ASSERT_TRUE(checker.checkForUpdates([&](const UpdateCheckOutcome& found) { outcome = found; }));
        // While the first check is pending, a second call returns false and its callback is never
        // expected to run.
        EXPECT_FALSE(checker.checkForUpdates([](const UpdateCheckOutcome&) {})) << "one check at a time";
        ASSERT_TRUE(desktop_test::waitUntil([&] { return outcome.has_value(); }));
        EXPECT_EQ(outcome->kind, row.kind) << outcome->message;
        if (row.kind == Kind::updateAvailable) {
            EXPECT_EQ(outcome->item->build, row.offered);
            EXPECT_EQ(outcome->item->download.toString().toStdString(), download);
        }
        // An empty messagePart is found at position 0 of any message, so the success rows pass
        // this check whatever their text.
        EXPECT_NE(outcome->message.find(row.messagePart), std::string::npos) << outcome->message;
    }
    // The last request the server saw must be for the branch's feed path, so the checker asked
    // where the feed URL pointed.
    EXPECT_FALSE(server.requests().empty());
    EXPECT_EQ(server.requests().back().path, path);
}

// A feed whose server never finishes (here: a body that stops short, its connection kept open, which a
// server trickling a byte every few seconds looks like to the silence timeout) ends at the deadline of
// the whole check; until then a second check is refused, and afterwards one starts again.
TEST(UpdateChecker, ACheckThatTheServerNeverFinishesFailsAtItsDeadline) {
    // The server sends headers promising 4000 bytes but only the start of the body, then holds the
    // connection open, so the read never completes on its own.
    brisel::test::RawTcpServer server({{brisel::test::RawExchange::Reading::headerOnly,
                                        "HTTP/1.1 200 OK\r\nContent-Type: application/rss+xml\r\n"
                                        "Content-Length: 4000\r\n\r\n<?xml version=\"1.0\"?><rss>",
                                        brisel::test::RawExchange::Ending::stayOpen}});
    UpdateCheckerSettings settings;
    settings.feedUrl = QUrl(QString::fromStdString(server.baseUrl() + "/briselcast.xml.rss"));
    // The 300 ms appears word for word in the expected message, so a change to the deadline means
    // a change to that text.
    settings.checkDeadline = std::chrono::milliseconds(300);
    UpdateChecker checker(settings);
    // Two rounds: after the first check ends at its deadline, the checker must accept a new check,
    // and it must again refuse an overlapping one.
    for (int check = 1; check <= 2; ++check) {
        SCOPED_TRACE(check);
        std::optional<UpdateCheckOutcome> outcome;
        ASSERT_TRUE(checker.checkForUpdates([&](const UpdateCheckOutcome& found) { outcome = found; }));
        EXPECT_FALSE(checker.checkForUpdates([](const UpdateCheckOutcome&) {})) << "one check at a time";
        ASSERT_TRUE(desktop_test::waitUntil([&] { return outcome.has_value(); }));
        EXPECT_EQ(outcome->kind, Kind::failed);
        EXPECT_EQ(
            outcome->message,
            "The update feed did not arrive within 300 ms: its server sends too slowly. Try again later.");
        // The alert for a failed outcome is titled "Update Error!", here with running build 10 and
        // no URL opener.
        EXPECT_EQ(makeUpdateAlert(*outcome, 10, {})->text(), QStringLiteral("Update Error!"));
    }
}

TEST(UpdateChecker, TheAlertOffersTheDownloadInTheBrowserOrTellsTheOutcome) {
    const AppcastItem item{"Velko Brisel 12", 12, "1.12",
                           QUrl(QStringLiteral("https://downloads.example.org/v12"))};
    std::vector<QUrl> opened;
    // The handler records each URL the alert asks to open. The running build 10 and the item's
    // version 1.12 and build 12 must appear together in the informative text.
    auto offer = makeUpdateAlert({Kind::updateAvailable, item, {}}, 10,
                                 [&](const QUrl& url) { opened.push_back(url); });
    EXPECT_TRUE(
        offer->informativeText().contains(QStringLiteral("1.12, build 12 is available; you have build 10")));
    QPushButton* download = nullptr;
    // The button is found by its label. qobject_cast yields null for a button that is not a
    // QPushButton, and the assertion below catches that.
    for (QAbstractButton* button : offer->buttons()) {
        if (button->text() == QStringLiteral("Download")) {
            download = qobject_cast<QPushButton*>(button);
        }
    }
    ASSERT_NE(download, nullptr);
    download->click();
    ASSERT_EQ(opened.size(), 1U);
    EXPECT_EQ(opened[0], item.download);

    // An up-to-date outcome needs no item, and a failure's message shows unchanged as the
    // informative text.
    EXPECT_EQ(makeUpdateAlert({Kind::upToDate, std::nullopt, {}}, 10, {})->text(),
              QStringLiteral("You're up to date!"));
    const auto failed =
        makeUpdateAlert({Kind::failed, std::nullopt, "The update feed answered HTTP 404."}, 10, {});
    EXPECT_EQ(failed->informativeText(), QStringLiteral("The update feed answered HTTP 404."));
}

}  // namespace
}  // namespace brisel::desktop::components
