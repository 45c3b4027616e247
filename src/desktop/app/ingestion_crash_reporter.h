// The crash reporter of src/desktop/components/crash_reports behind the application's crash-reporting
// seam.
#pragma once

#include <memory>

#include "desktop/app/crash_reporting_seam.h"
#include "desktop/components/crash_reports/crash_reporter.h"

namespace brisel::desktop::app {

// The crash-report client behind the crash-reporting seam; a DSN that does not parse (a build without
// ingestion service) means no reporting. Its reports live in the user's crash database. Main thread.
class IngestionCrashReporter : public CrashReportingSeam {
  public:
    void start(const CrashReportingOptions& options) override;
    void close(SessionEndSending sending) override;

  private:
    std::unique_ptr<components::CrashReporter> reporter;
};

}  // namespace brisel::desktop::app
