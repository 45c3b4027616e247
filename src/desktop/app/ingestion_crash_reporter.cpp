#include "desktop/app/ingestion_crash_reporter.h"

#include <QDir>
#include <filesystem>
#include <utility>

namespace brisel::desktop::app {

void IngestionCrashReporter::start(const CrashReportingOptions& options) {
    auto dsn = components::CrashReportDsn::parse(options.dsn.toStdString());
    if (!dsn || reporter) {
        return;
    }
    components::CrashReporterOptions reporterOptions;
    reporterOptions.dsn = std::move(*dsn);
    reporterOptions.environment = options.environment.toStdString();
    reporterOptions.release = options.release.toStdString();
    reporterOptions.enableAutoSessionTracking = options.enableAutoSessionTracking;
    reporterOptions.databaseFolder =
        std::filesystem::path(QDir::homePath().toStdString()) / ".local/share/velko/crash_reports";
    reporter = std::make_unique<components::CrashReporter>(std::move(reporterOptions));
    reporter->start();
}

void IngestionCrashReporter::close() {
    if (reporter) {
        reporter->close();
    }
}

}  // namespace brisel::desktop::app
