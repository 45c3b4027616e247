#include "desktop/app/user_defaults.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>
#include <filesystem>
#include <system_error>

namespace brisel::desktop::app {

namespace {

// The room that each of a save's two files takes at the most: the settings hold a few short keys.
constexpr qint64 kSaveRoom = 4096;

}  // namespace

std::unique_ptr<QSettings> openUserDefaults() {
    return std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Velko"),
                                       QStringLiteral("Brisel"));
}

bool userDefaultsHasKey(const QSettings& defaults, const QString& key) {
    return defaults.contains(key);
}

std::optional<QString> userDefaultsWriteProblem(const QSettings& defaults) {
    const QString path = defaults.fileName();
    const QString folder = QFileInfo(path).absolutePath();
    std::error_code error;
    std::filesystem::create_directories(std::filesystem::path(folder.toStdString()), error);
    if (error) {
        return QStringLiteral("cannot create the folder %1: %2")
            .arg(folder, QString::fromStdString(error.message()));
    }
    // The settings are saved whole: a lock file and a new file in the folder, the new one then renamed
    // over the old one. The probe takes room for both at once, written through to the disk (making an
    // empty file succeeds on a full disk too), and gives it back. Qt does not replace a file that it may
    // not write, so a read-only file stops the save as well.
    const QByteArray room(kSaveRoom, '\n');
    QTemporaryFile lockRoom(folder + QStringLiteral("/.settings-XXXXXX"));
    QTemporaryFile fileRoom(folder + QStringLiteral("/.settings-XXXXXX"));
    for (QTemporaryFile* probe : {&lockRoom, &fileRoom}) {
        if (!probe->open() || probe->write(room) != room.size() || !probe->flush()) {
            return QStringLiteral("cannot write in the folder %1: %2").arg(folder, probe->errorString());
        }
    }
    QFile file(path);
    if (file.exists() && !file.open(QIODevice::ReadWrite)) {
        return QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
    }
    return std::nullopt;
}

std::optional<QString> saveUserDefaults(QSettings& defaults) {
    defaults.sync();
    // A FormatError tells of a file that could not be read; the save goes on regardless.
    if (defaults.status() != QSettings::AccessError) {
        return std::nullopt;
    }
    return userDefaultsWriteProblem(defaults).value_or(QStringLiteral("cannot write ") + defaults.fileName());
}

std::optional<QString> changeUserDefault(QSettings& defaults, const QString& key, const QVariant& value) {
    if (std::optional<QString> problem = userDefaultsWriteProblem(defaults)) {
        return problem;
    }
    defaults.setValue(key, value);
    return saveUserDefaults(defaults);
}

}  // namespace brisel::desktop::app
