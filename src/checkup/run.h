// One whole checkup as a job: collect from the device, load the
// indicators, run the checks, build and save the report.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "device_bridge/bridge.h"
#include "device_bridge/jobs.h"
#include "indicators/list_files.h"
#include "service/pages.h"

namespace adbdeck {

struct CheckupSetup {
  std::shared_ptr<ThreatListFiles> lists;  // its folder holds malware/ and reports/
  const Pages* pages = nullptr;            // renders the HTML report; outlives the jobs
  bool scan_storage = true;
};

// The job's result: {"report": the report record, "report_name": the saved
// report's name or null, "save_error": why it could not be saved or null}.
nlohmann::json run_checkup(DeviceBridge& bridge, const CheckupSetup& setup, JobControl& control);

// Now as 2026-12-15T12:00:00Z, and as days since 1970-01-01.
std::string utc_now_text();
long utc_today();

}  // namespace adbdeck
