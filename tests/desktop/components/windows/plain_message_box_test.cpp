// Texts from the feed and the build show as they are written in the update alerts and the About panel,
// cut where they would not fit on the screen.
#include "desktop/components/windows/plain_message_box.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QTextDocument>
#include <QTextEdit>

#include <functional>
#include <memory>
#include <vector>

#include "desktop/components/updates/update_checker.h"
#include "desktop/components/windows/about_panel.h"

namespace brisel::desktop::components {
namespace {

constexpr const char* kLink = "<a href=\"file:///etc/passwd\">1.12</a>";

TEST(PlainMessageBox, MarkupFromTheFeedOrTheBuildShowsAsWrittenInEveryLabel) {
    using Kind = UpdateCheckOutcome::Kind;
    const QUrl download(QStringLiteral("https://downloads.example.org/v12"));
    struct Row {
        const char* label;
        std::function<std::unique_ptr<QMessageBox>()> make;
    };
    const std::vector<Row> rows{
        {"an offer whose version holds a link",
         [&] {
             return makeUpdateAlert({Kind::updateAvailable, AppcastItem{"", 12, kLink, download}, {}}, 10,
                                    {});
         }},
        {"a failure whose reason holds a link",
         [&] {
             return makeUpdateAlert({Kind::failed, std::nullopt, kLink}, 10, {});
         }},
        {"the About panel of a branch that holds a link",
         [&] {
             return std::make_unique<AboutPanel>(aboutVersionText("57", kLink, "0123"));
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        const std::unique_ptr<QMessageBox> box = row.make();
        box->show();
        const auto* informative = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"));
        ASSERT_NE(informative, nullptr);
        EXPECT_TRUE(informative->text().contains(QString::fromLatin1(kLink)));
        for (const QLabel* label : box->findChildren<QLabel*>()) {
            EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->objectName().toStdString();
        }
    }
}

// An oversized text (a 900 KiB version from a feed, thousands of lines) is cut so that the alert and
// its buttons fit on the screen, and what is left shows whole: a word wider than the box wraps inside
// the word. Every text shows character for character, an address included: nothing is added to make
// it wrap. A text within the bounds stays whole.
TEST(PlainMessageBox, AnOversizedTextIsCutAndWrappedSoThatTheAlertFitsAndTextsShowAsTheyAre) {
    using Kind = UpdateCheckOutcome::Kind;
    const std::string version(900 * 1024, '7');
    QString lines;
    for (int line = 0; line < 5000; ++line) {
        lines += QStringLiteral("line %1 of a reason from the system\n").arg(line);
    }
    const QString address = QStringLiteral(
        "https://downloads.example.org/velko/brisel/releases/1.4.0/velko-brisel_1.4.0_amd64.deb");
    const QString longAddress =
        QStringLiteral("https://downloads.example.org/") + QString(300, u'a') + ".deb";
    struct Row {
        const char* name;
        std::unique_ptr<QMessageBox> box;
        QString startsWith;
    };
    std::vector<Row> rows;
    rows.push_back(
        {"a 900 KiB version",
         makeUpdateAlert({Kind::updateAvailable, AppcastItem{"", 12, version, QUrl(address)}, {}}, 10, {}),
         QString::fromStdString(version.substr(0, 100))});
    rows.push_back({"5000 lines", makeUpdateAlert({Kind::failed, std::nullopt, lines.toStdString()}, 10, {}),
                    QStringLiteral("line 0 of a reason from the system\nline 1")});
    rows.push_back(
        {"an address",
         makeUpdateAlert({Kind::updateAvailable, AppcastItem{"", 12, "1.4.0", QUrl(address)}, {}}, 10, {}),
         QStringLiteral("1.4.0, build 12 is available; you have build 10.\n") + address});
    rows.push_back(
        {"an address of one long word",
         makeUpdateAlert({Kind::updateAvailable, AppcastItem{"", 12, "", QUrl(longAddress)}, {}}, 10, {}),
         QStringLiteral("build 12 is available; you have build 10.\n") + longAddress});
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QMessageBox& box = *row.box;
        box.show();
        const auto* view = box.findChild<QTextEdit*>();
        ASSERT_NE(view, nullptr);
        const QString shown = view->toPlainText();
        EXPECT_EQ(shown, box.informativeText());
        EXPECT_TRUE(shown.startsWith(row.startsWith)) << shown.left(200).toStdString();
        EXPECT_FALSE(shown.contains(QChar(0x200B))) << "no character is added";
        EXPECT_LE(shown.size(), kMostAlertLength + 2);
        EXPECT_LE(shown.count(u'\n'), kMostAlertLines);
        EXPECT_LE(box.width(), screen.width());
        EXPECT_LE(box.height(), screen.height());
        // The whole text is inside the view: wrapped to its width, no taller than it.
        EXPECT_TRUE(view->isVisible());
        EXPECT_LE(view->document()->idealWidth(), view->viewport()->width());
        EXPECT_LE(view->document()->size().height(), view->viewport()->height() + 1);
        EXPECT_LE(view->geometry().right(), box.width());
    }
    EXPECT_TRUE(rows[0].box->informativeText().endsWith(QChar(0x2026))) << "the cut is marked";
    EXPECT_TRUE(rows[1].box->informativeText().endsWith(QChar(0x2026))) << "the cut is marked";

    // Whole texts, and a character of two code units at the cut.
    const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80");
    const QString within = QStringLiteral("Build 12 is available.\n") + longAddress;
    EXPECT_EQ(fittedAlertText(within), within);
    const QString pairAtCut = QString(kMostAlertLength - 1, u' ') + emoji + QStringLiteral("tail");
    EXPECT_EQ(fittedAlertText(pairAtCut), QString(kMostAlertLength - 1, u' ') + QChar(0x2026));
}

}  // namespace
}  // namespace brisel::desktop::components
