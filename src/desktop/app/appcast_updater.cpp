/*
 * Keeps at most one update checker behind the updater seam: setFeedURL replaces it, or drops it
 * for an address without host, and the other two methods act only while one exists.
 */
#include "desktop/app/appcast_updater.h"

#include <utility>

namespace brisel::desktop::app {

void AppcastUpdater::setFeedURL(const QUrl& feed) {
    if (feed.host().isEmpty()) {
        checker.reset();
        return;
    }
    components::UpdateCheckerSettings settings;
    settings.feedUrl = feed;
    settings.runningBuild = components::UpdateChecker::thisBuild();
    // Each new checker gets the deadline given to the constructor.
    settings.checkDeadline = deadline;
    checker = std::make_unique<components::UpdateChecker>(std::move(settings));
}

std::optional<QUrl> AppcastUpdater::feedURL() const {
    return checker ? std::optional<QUrl>(checker->feedURL()) : std::nullopt;
}

void AppcastUpdater::checkForUpdates() {
    if (checker) {
        components::checkForUpdatesAndTell(*checker);
    }
}

}  // namespace brisel::desktop::app
