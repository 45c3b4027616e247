/*
 * Fills crash-reporting options with the DSN from crashReportingDsn, the environment for the
 * branch, the given release and automatic session tracking on.
 */
#include "desktop/app/crash_reporting_seam.h"

#include "desktop/app/branch_rules.h"

namespace brisel::desktop::app {

void configureCrashReporting(CrashReportingOptions& options, const QString& branch, const QString& release) {
    options.dsn = crashReportingDsn();
    options.environment = crashReportingEnvironment(branch);
    options.release = release;
    options.enableAutoSessionTracking = true;
}

}  // namespace brisel::desktop::app
