/*
 * Manages the launcher's XDG autostart entry: setEnabled writes the entry's text atomically or
 * removes the file, and state reads it back, judging from the [Desktop Entry] group whether the
 * desktop would run it. Both entryText and state quote the launcher path through execArgument, so
 * matching this launcher is an exact comparison of that quoted form.
 */
#include "desktop/app/login_item.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <filesystem>
#include <system_error>
#include <utility>

#include "common/desktop_link.h"
#include "desktop/components/files/atomic_write.h"
#include "desktop/link/link_text.h"

namespace brisel::desktop::app {

namespace {

// One argument of an Exec key: quoted, with the characters that need it escaped inside the quotes,
// then the backslashes escaped once more for the string value.
QString execArgument(const QString& argument) {
    QString quoted;
    for (const QChar character : argument) {
        if (character == u'"' || character == u'`' || character == u'$' || character == u'\\') {
            quoted += u'\\';
        }
        quoted += character;
    }
    // Example: a"b becomes a\"b in the loop, this doubling makes it a\\"b, and the return gives
    // "a\\"b" with its quotes.
    quoted.replace(u'\\', QStringLiteral("\\\\"));
    // Doubled last because a single % starts a field code in an Exec value; 50% becomes 50%%.
    quoted.replace(u'%', QStringLiteral("%%"));
    return u'"' + quoted + u'"';
}

// The most of an entry that is read: ours are a few hundred bytes.
constexpr qint64 kMostEntryBytes = 64 * 1024;

}  // namespace

LoginItem::LoginItem(QString launcher) : launcherProgram(std::move(launcher)) {}

QString LoginItem::launcherProgramFor(const QString& applicationFolder) {
    return QDir::cleanPath(applicationFolder + QStringLiteral("/../libexec/brisel/") +
                           link::qtText(desktop_link::kLauncherProgram));
}

QString LoginItem::entryPath() {
    // An unset, empty or relative XDG_CONFIG_HOME falls back to ~/.config.
    QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (!QDir::isAbsolutePath(config)) {
        config = QDir::homePath() + QStringLiteral("/.config");
    }
    return config + QStringLiteral("/autostart/") + link::qtText(desktop_link::kLauncherIdentifier) +
           QStringLiteral(".desktop");
}

QString LoginItem::entryText(const QString& launcherProgram) {
    return QStringLiteral(
               "[Desktop Entry]\n"
               "Type=Application\n"
               "Name=Velko Brisel Launcher\n"
               "Comment=Starts Velko Brisel at login\n"
               "Exec=%1\n"
               "NoDisplay=true\n"
               "Terminal=false\n"
               "X-GNOME-Autostart-enabled=true\n")
        .arg(execArgument(launcherProgram));
}

tl::expected<void, QString> LoginItem::setEnabled(bool enabled) const {
    const QString path = entryPath();
    if (!enabled) {
        QFile entry(path);
        if (entry.exists() && !entry.remove()) {
            return tl::unexpected(QStringLiteral("cannot remove %1: %2").arg(path, entry.errorString()));
        }
        return {};
    }
    // The autostart folder may not exist yet; create_directories succeeds when it does, and this
    // error_code form reports a failure instead of throwing.
    std::error_code error;
    std::filesystem::create_directories(std::filesystem::path(QFileInfo(path).path().toStdString()), error);
    if (error) {
        return tl::unexpected(QStringLiteral("cannot create the folder of ") + path + QStringLiteral(": ") +
                              QString::fromStdString(error.message()));
    }
    // The text always names the launcher given to the constructor, whatever an existing entry ran.
    return components::writeAtomically(path, entryText(launcherProgram).toUtf8());
}

LoginItemState LoginItem::state() const {
    QFile entry(entryPath());
    if (!entry.open(QIODevice::ReadOnly)) {
        return LoginItemState::absent;
    }
    const QString text = QString::fromUtf8(entry.read(kMostEntryBytes));
    bool inMainGroup = false;
    // Starts true, and each Hidden=true or X-GNOME-Autostart-enabled=false clears it for good; a
    // later opposite value cannot set it back.
    bool enabled = true;
    QString exec;
    for (const QString& line : text.split(u'\n')) {
        const QString trimmed = line.trimmed();
        if (trimmed.startsWith(u'[')) {
            // Any other group header stops the counting of keys until [Desktop Entry] appears
            // again.
            inMainGroup = trimmed == QStringLiteral("[Desktop Entry]");
            continue;
        }
        const qsizetype equals = trimmed.indexOf(u'=');
        // Lines before any group header, other groups and lines without '=' are skipped.
        if (!inMainGroup || equals < 0) {
            continue;
        }
        const QString key = trimmed.left(equals).trimmed();
        const QString value = trimmed.mid(equals + 1).trimmed();
        if (key == QStringLiteral("Hidden")) {
            enabled = enabled && value != QStringLiteral("true");
        } else if (key == QStringLiteral("X-GNOME-Autostart-enabled")) {
            enabled = enabled && value != QStringLiteral("false");
        } else if (key == QStringLiteral("Exec")) {
            // A repeated Exec keeps the last value.
            exec = value;
        }
    }
    // The desktop skips an entry that runs nothing (an empty file, say).
    if (!enabled || exec.isEmpty()) {
        return LoginItemState::disabled;
    }
    // Compared verbatim with the quoted form this program writes, so an entry quoting the same
    // path differently counts as otherLauncher.
    return exec == execArgument(launcherProgram) ? LoginItemState::thisLauncher
                                                 : LoginItemState::otherLauncher;
}

}  // namespace brisel::desktop::app
