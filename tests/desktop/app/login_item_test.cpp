// The autostart entry of the login item.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <optional>

#include "desktop/app/login_item.h"

namespace {

using brisel::desktop::app::LoginItem;
using brisel::desktop::app::LoginItemState;

QByteArray contentOf(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The launcher path holds a blank and a percent sign, both of which the Exec key of a desktop
// entry must escape. launcherProgramFor maps a bin folder to libexec/brisel/BriselLaunchHelper
// under the same prefix, one level up from bin.
TEST(LoginItem, EntryIsValidForAPathWithABlankAndComesAndGoes) {
    const QString launcher = QStringLiteral("/opt/Velko Brisel 100%/libexec/brisel/BriselLaunchHelper");
    EXPECT_EQ(LoginItem::launcherProgramFor("/opt/Velko Brisel/bin"),
              "/opt/Velko Brisel/libexec/brisel/BriselLaunchHelper");
    const LoginItem item(launcher);
    const QString entry = LoginItem::entryPath();
    EXPECT_EQ(entry, QDir::homePath() + "/.config/autostart/com.Velko.BriselLaunchHelper.desktop");

    ASSERT_TRUE(item.setEnabled(true));
    const QByteArray text = contentOf(entry);
    // The launcher must appear quoted, with its percent sign doubled to "%%" because a lone % in
    // Exec starts a field code. The match spans newline to newline, so a longer or shorter Exec
    // value cannot pass.
    EXPECT_NE(text.indexOf("\nExec=\"/opt/Velko Brisel 100%%/libexec/brisel/BriselLaunchHelper\"\n"), -1)
        << text.toStdString();
    // The stdout and stderr channels are merged so that any output from the validator, including
    // mere hints, lands in one buffer that must stay empty.
    QProcess validator;
    validator.setProcessChannelMode(QProcess::MergedChannels);
    validator.start("desktop-file-validate", {entry});
    ASSERT_TRUE(validator.waitForFinished(60000));
    const QByteArray verdict = validator.readAll();
    EXPECT_EQ(validator.exitCode(), 0) << verdict.toStdString() << text.toStdString();
    EXPECT_TRUE(verdict.isEmpty()) << verdict.toStdString();  // no hints or warnings either

    ASSERT_TRUE(item.setEnabled(false));
    EXPECT_FALSE(QFile::exists(entry));
    // Disabling again while no entry exists still reports success, so setEnabled(false) can be
    // repeated.
    EXPECT_TRUE(item.setEnabled(false));  // already gone

    // A file where the autostart folder belongs: the entry cannot be written, and says so.
    ASSERT_TRUE(QDir().rmdir(QDir::homePath() + "/.config/autostart"));
    // An empty regular file takes the folder's place, so creating the entry beneath it must fail.
    QFile blocker(QDir::homePath() + "/.config/autostart");
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // The result converts to false on failure and carries an error text that names the folder.
    const auto failed = item.setEnabled(true);
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().contains("autostart")) << failed.error().toStdString();
}

// Whether the entry counts and whose launcher it starts, as the desktop reads it.
TEST(LoginItem, StateFollowsTheEntryOnDisk) {
    // The tests share the home folder, and the previous test left its blocking file there.
    // Removing it first lets mkpath below create the real folder.
    QFile::remove(QDir::homePath() + "/.config/autostart");  // a file left where the folder belongs
    const LoginItem item("/opt/new/libexec/brisel/BriselLaunchHelper");
    // entryText yields the exact text that setEnabled writes, so each case below can be derived
    // from it.
    const QString own = LoginItem::entryText("/opt/new/libexec/brisel/BriselLaunchHelper");
    const QString other = LoginItem::entryText("/opt/old/libexec/brisel/BriselLaunchHelper");
    struct Case {
        const char* name;
        std::optional<QString> text;  // none: no entry
        LoginItemState state;
    };
    // The key may have blanks around "=" and still counts. Hidden only counts inside [Desktop
    // Entry]. An entry with no Exec in that group counts as disabled.
    for (const Case& row : {
             Case{"none", std::nullopt, LoginItemState::absent},
             Case{"this launcher", own, LoginItemState::thisLauncher},
             Case{"another installation", other, LoginItemState::otherLauncher},
             Case{"hidden", own + "Hidden=true\n", LoginItemState::disabled},
             Case{"turned off in the desktop's settings",
                  QString(own).replace("X-GNOME-Autostart-enabled=true", "X-GNOME-Autostart-enabled = false"),
                  LoginItemState::disabled},
             Case{"hidden in another group", own + "[Desktop Action x]\nHidden=true\n",
                  LoginItemState::thisLauncher},
             // The desktop skips an entry that runs nothing: an empty file, say, which a write on a full
             // disk once left.
             Case{"no Exec", "[Desktop Entry]\nType=Application\n", LoginItemState::disabled},
             Case{"empty", "", LoginItemState::disabled},
             Case{"Exec in another group", "[Desktop Entry]\nType=Application\n[Desktop Action x]\nExec=x\n",
                  LoginItemState::disabled},
         }) {
        SCOPED_TRACE(row.name);
        // Each case starts from a missing entry, so the "none" case sees none.
        QFile::remove(LoginItem::entryPath());
        if (row.text) {
            ASSERT_TRUE(QDir().mkpath(QDir::homePath() + "/.config/autostart"));
            QFile entry(LoginItem::entryPath());
            ASSERT_TRUE(entry.open(QIODevice::WriteOnly));
            // The bytes are written as given, with no newline added. The QFile closes when the if
            // block ends, so the file is complete before state() reads it.
            entry.write(row.text->toUtf8());
        }
        EXPECT_EQ(item.state(), row.state);
    }
    // No entry is left behind for tests that run later.
    QFile::remove(LoginItem::entryPath());
}

}  // namespace
