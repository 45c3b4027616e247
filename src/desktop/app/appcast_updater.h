// The update checker of src/desktop/components/updates behind the application's updater seam.
#pragma once

#include <QUrl>
#include <chrono>
#include <memory>
#include <optional>

#include "desktop/app/updater.h"
#include "desktop/components/updates/update_checker.h"

namespace brisel::desktop::app {

// The appcast checker behind the updater seam. A feed address without host comes from a build
// without feed host: then there is no updater, and a check does nothing. Main thread.
class AppcastUpdater : public Updater {
  public:
    // Each check ends within `checkDeadline`.
    explicit AppcastUpdater(std::chrono::milliseconds checkDeadline = components::kUpdateCheckDeadline)
        : deadline(checkDeadline) {}

    void setFeedURL(const QUrl& feed) override;
    std::optional<QUrl> feedURL() const override;
    void checkForUpdates() override;

  private:
    std::chrono::milliseconds deadline;
    std::unique_ptr<components::UpdateChecker> checker;
};

}  // namespace brisel::desktop::app
