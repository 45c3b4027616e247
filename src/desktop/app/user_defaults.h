// The application's two user-defaults flags, kept with QSettings in the user's configuration folder
// (organisation "Velko", application "Brisel").
#pragma once

#include <QSettings>
#include <QString>
#include <QVariant>
#include <memory>
#include <optional>

namespace brisel::desktop::app {

// The launcher is registered as login item.
inline constexpr const char* kLaunchAtStartKey = "launchAtStartKey";
// The first-launch notice was shown.
inline constexpr const char* kHasPresentedInitialHelpWindowKey = "hasPresentedInitialHelpWindowKey";

// The application's settings store.
std::unique_ptr<QSettings> openUserDefaults();

// Whether `key` has a value at all, whatever the value (a first run is a missing key).
bool userDefaultsHasKey(const QSettings& defaults, const QString& key);

// Why the settings file of `defaults` cannot be saved (its folder cannot be made or written in, its disk
// has no room for a save, or the file cannot be opened for writing), with the system's reason; none
// when it can. Leaves the file as it is.
std::optional<QString> userDefaultsWriteProblem(const QSettings& defaults);

// Writes what changed in `defaults` to its file and answers why that failed, if it did. A failure is
// final for `defaults` (QSettings keeps its first error): later saves answer it again.
std::optional<QString> saveUserDefaults(QSettings& defaults);

// Sets `key` to `value` and saves the settings, only when they can be saved; otherwise they stay as
// they were. Answers why the change was not saved, if it was not. (Qt also saves changed settings on its
// own, later and at the end; and the save of Qt 6.4 on a disk with room for its lock file but not for
// the whole new file puts what it could write in place of the settings file, reporting success:
// nothing is changed that cannot be saved at once.)
std::optional<QString> changeUserDefault(QSettings& defaults, const QString& key, const QVariant& value);

}  // namespace brisel::desktop::app
