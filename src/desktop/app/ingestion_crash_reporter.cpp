/*
 * Adapts the components' crash reporter to the seam: start builds one reporter from the options,
 * with reports kept in the user's crash database folder, and close maps the seam's sending choice
 * onto the reporter's.
 */
#include "desktop/app/ingestion_crash_reporter.h"

#include <utility>

#include "desktop/components/crash_reports/crash_database.h"

namespace brisel::desktop::app {

void IngestionCrashReporter::start(const CrashReportingOptions& options) {
    auto dsn = components::CrashReportDsn::parse(options.dsn.toStdString());
    // A DSN that does not parse means no reporting, and a second start keeps the reporter that
    // already runs.
    if (!dsn || reporter) {
        return;
    }
    components::CrashReporterOptions reporterOptions;
    reporterOptions.dsn = std::move(*dsn);
    reporterOptions.environment = options.environment.toStdString();
    reporterOptions.release = options.release.toStdString();
    reporterOptions.enableAutoSessionTracking = options.enableAutoSessionTracking;
    reporterOptions.databaseFolder = components::CrashDatabase::userFolder();
    reporter = std::make_unique<components::CrashReporter>(std::move(reporterOptions));
    reporter->start();
}

void IngestionCrashReporter::close(SessionEndSending sending) {
    if (reporter) {
        reporter->close(sending == SessionEndSending::now ? components::CrashReporter::Sending::withinBound
                                                          : components::CrashReporter::Sending::atNextStart);
    }
}

}  // namespace brisel::desktop::app
