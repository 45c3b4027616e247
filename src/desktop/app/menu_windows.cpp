/*
 * Builds the menu's window hooks. Each hook creates its window in the shared MenuWindows the first
 * time it is chosen, then shows that same object on every later choice. The lambdas hold `windows`
 * and `delegate` by reference, so both must outlive the returned hooks.
 */
#include "desktop/app/menu_windows.h"

#include <QDir>
#include <QWidget>
#include <filesystem>

#include "common/desktop_link.h"

namespace brisel::desktop::app {
namespace {

// Show, raise and activate run in this order, so a hidden or buried window comes up in front with
// focus. The About panel does not use this; it presents itself.
void bringToFront(QWidget& window) {
    window.show();
    window.raise();
    window.activateWindow();
}

}  // namespace

MenuHooks windowHooks(MenuWindows& windows, AppDelegate*& delegate) {
    return {
        .preferences =
            [&windows, &delegate] {
                if (!windows.preferenceWindow) {
                    windows.preferenceWindow =
                        std::make_unique<components::GeneralPreferencesViewController>([&delegate] {
                            // `delegate` is captured as a reference to the pointer, so a delegate
                            // set after the hooks are made is still seen here; while it is null
                            // the choice does nothing.
                            if (delegate != nullptr) {
                                delegate->relaunch();
                            }
                        });
                }
                bringToFront(*windows.preferenceWindow);
            },
        .logs =
            [&windows] {
                if (!windows.logWindow) {
                    // The path is home folder / kLogFolder / kLogFileName, and it is built only
                    // once, when the window is first made; later choices reuse that window and its
                    // path.
                    const std::filesystem::path log = std::filesystem::path(QDir::homePath().toStdString()) /
                                                      desktop_link::kLogFolder / desktop_link::kLogFileName;
                    windows.logWindow = std::make_unique<components::LogViewController>(log);
                }
                bringToFront(*windows.logWindow);
            },
        .about =
            [&windows] {
                if (!windows.aboutPanel) {
                    windows.aboutPanel = std::make_unique<components::AboutPanel>();
                }
                windows.aboutPanel->present();
            },
    };
}

}  // namespace brisel::desktop::app
