// The checks of the security checkup: pure functions from what the device
// printed (and the indicators loaded on the host) to findings. Each check
// either ran, with its findings, or could not run, with the reason; a check
// that compares against indicators never says "nothing found" when none of
// its kind are loaded.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "indicators/index.h"
#include "threats/digest_scan.h"

namespace adbdeck {

enum class Severity { kCritical, kHigh, kMedium, kLow, kInfo };
const char* severity_name(Severity severity);  // "critical" ... "info"

struct Finding {
  std::string check;  // the check's id, e.g. "accessibility"
  Severity severity = Severity::kInfo;
  std::string title;
  std::string evidence;  // as the device printed it
  std::string advice;    // what to do, in plain words
};

struct CheckOutcome {
  std::string check;  // id
  std::string title;  // what it looks at
  bool ran = false;
  std::string note;   // why it could not run, or what it found in one line
  size_t findings = 0;
};

// One part of the device's answers; `failure` says why it is missing.
struct DeviceText {
  std::string text;
  std::optional<std::string> failure;
  bool ok() const { return !failure; }
};

// What the checkup read from the device.
struct CheckupInputs {
  DeviceText props;            // getprop
  DeviceText selinux;          // getenforce
  DeviceText root_probe;       // see parse_root_probe
  DeviceText settings_global;  // settings list global
  DeviceText settings_secure;  // settings list secure
  DeviceText install_allowed;  // appops query-op REQUEST_INSTALL_PACKAGES allow
  DeviceText accessibility;    // dumpsys accessibility
  DeviceText device_policy;    // dumpsys device_policy
  DeviceText packages;         // dumpsys package
  DeviceText sockets;          // ss -tuna
  DeviceText log;              // logcat -d
  // The storage scan; nullopt when it was not run (its failure says why).
  std::optional<ScanReading> storage;
  std::optional<std::string> storage_failure;
};

struct CheckupResult {
  std::vector<Finding> findings;  // most severe first, in check order within a severity
  std::vector<CheckOutcome> checks;
};

// `today`: days since 1970-01-01 (for the security patch's age).
CheckupResult run_checks(const CheckupInputs& in, const IndicatorIndex& indicators, long today);

// Installers that are app stores; anything else (none, the package
// installer that opens a downloaded file, the adb shell) is a sideload.
bool is_store_installer(std::string_view installer);

nlohmann::ordered_json to_json(const Finding& finding);
nlohmann::ordered_json to_json(const CheckOutcome& outcome);
// {"critical", "high", "medium", "low"} counts.
nlohmann::ordered_json summary_json(const std::vector<Finding>& findings);

}  // namespace adbdeck
