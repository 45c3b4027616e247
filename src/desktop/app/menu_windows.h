// The windows that the menu's items open: the Logs window, the Preferences window and the About panel
// of src/desktop/components.
#pragma once

#include <memory>

#include "desktop/app/app_delegate.h"
#include "desktop/app/status_menu.h"
#include "desktop/components/logs/log_view_controller.h"
#include "desktop/components/windows/about_panel.h"
#include "desktop/components/windows/general_preferences_view_controller.h"

namespace brisel::desktop::app {

// The windows of the menu, made on first choice and kept for the life of the program. Main thread.
struct MenuWindows {
    std::unique_ptr<components::LogViewController> logWindow;
    std::unique_ptr<components::GeneralPreferencesViewController> preferenceWindow;
    std::unique_ptr<components::AboutPanel> aboutPanel;
};

// The menu's window items: each makes its window in `windows` on first choice and brings it to the
// front. Preferences relaunch through `delegate` once it is set (it may still be null when the hooks are
// made). `windows` and `delegate` must outlive the hooks.
MenuHooks windowHooks(MenuWindows& windows, AppDelegate*& delegate);

}  // namespace brisel::desktop::app
