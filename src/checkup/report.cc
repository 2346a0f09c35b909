/*
 * Builds a checkup's report, renders it as a page, and keeps and finds the saved files.
 * report_json makes the record, render_report_html derives the page from that record, and
 * save_report takes both and writes them under one shared name. Listing and reading go back to the
 * folder each time, so nothing is cached here. is_report_name ties the two sides together: listing
 * and reading accept only names that pass it, and the names save_report makes fit its rules.
 */
#include "checkup/report.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "network/template_values.h"

namespace adbdeck {
namespace fs = std::filesystem;
namespace {

// A property the device did not give becomes an empty string, so the report's device object has
// the same keys in every run.
std::string prop(const std::map<std::string, std::string>& props, const char* name) {
  auto it = props.find(name);
  return it == props.end() ? "" : it->second;
}

const char* severity_label(std::string_view s) {
  if (s == "critical") return "Critical";
  if (s == "high") return "High";
  if (s == "medium") return "Medium";
  if (s == "low") return "Low";
  return "For your information";
}

// Creates `path` only if nothing is there.
bool write_new_file(const fs::path& path, std::string_view text) {
  // O_EXCL makes the test for an existing file and its creation one step, so two writers cannot
  // both get the same name.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) {
    // A taken name is an ordinary answer that lets the caller try another; other failures throw.
    if (errno == EEXIST) return false;
    throw std::runtime_error(path.string() + ": " + std::strerror(errno));
  }
  size_t done = 0;
  // write may take only part of the text or be interrupted by a signal, so the loop goes on from
  // what was written.
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Kept before close, which may change errno.
      int err = errno;
      ::close(fd);
      throw std::runtime_error(path.string() + ": " + std::strerror(err));
    }
    done += size_t(n);
  }
  ::close(fd);
  return true;
}

// nullopt means the file could not be opened; an empty file gives an empty string.
std::optional<std::string> read_whole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

nlohmann::ordered_json report_json(const ReportInput& in) {
  nlohmann::ordered_json r;
  r["id"] = in.id;
  r["time"] = in.time;
  r["device"] = {
      {"manufacturer", prop(in.props, "ro.product.manufacturer")},
      {"model", prop(in.props, "ro.product.model")},
      {"android_version", prop(in.props, "ro.build.version.release")},
      {"security_patch", prop(in.props, "ro.build.version.security_patch")},
      {"serial", prop(in.props, "ro.serialno")},
      {"build", prop(in.props, "ro.build.fingerprint")},
  };
  r["summary"] = summary_json(in.result.findings);
  nlohmann::ordered_json steps = nlohmann::ordered_json::array();
  for (const StepState& s : in.steps) steps.push_back({{"name", s.name}, {"state", s.state}});
  r["steps"] = steps;
  nlohmann::ordered_json findings = nlohmann::ordered_json::array();
  for (const Finding& f : in.result.findings) findings.push_back(to_json(f));
  r["findings"] = findings;
  nlohmann::ordered_json checks = nlohmann::ordered_json::array();
  for (const CheckOutcome& c : in.result.checks) checks.push_back(to_json(c));
  r["checks"] = checks;
  r["indicators"] = in.indicators;
  return r;
}

std::string render_report_html(const Pages& pages, const nlohmann::ordered_json& report) {
  // The template gets the record plus what it cannot work out itself:
  // findings grouped by severity, and the checks split by whether they ran.
  nlohmann::ordered_json view = report;
  nlohmann::ordered_json groups = nlohmann::ordered_json::array();
  // This order is the order of the groups on the page, worst first; a severity without findings
  // gets no group.
  for (const char* severity : {"critical", "high", "medium", "low", "info"}) {
    nlohmann::ordered_json items = nlohmann::ordered_json::array();
    for (const auto& f : report["findings"]) {
      if (f["severity"] == severity) items.push_back(f);
    }
    if (!items.empty())
      groups.push_back({{"severity", severity}, {"label", severity_label(severity)}, {"findings", items}});
  }
  view["groups"] = groups;
  // Even a finding of severity "info" makes a group, so this is true only when none of the five
  // severities occurs.
  view["clean"] = groups.empty();
  nlohmann::ordered_json ran = nlohmann::ordered_json::array(), not_run = nlohmann::ordered_json::array();
  // The conditional picks one of the two arrays itself, not a copy, so the push lands in it and
  // the checks keep their order.
  for (const auto& c : report["checks"]) (c["ran"].get<bool>() ? ran : not_run).push_back(c);
  view["checks_ran"] = ran;
  view["has_not_run"] = !not_run.empty();
  view["checks_not_run"] = not_run;
  return pages.render(kReportTemplate, template_values(view));
}

bool is_report_name(std::string_view name) {
  // Dots and slashes are refused as well, so a name cannot lead out of the report folder or bring
  // its own extension.
  if (name.empty() || name.size() > 100) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

std::string save_report(const fs::path& folder, const nlohmann::ordered_json& report, const std::string& html) {
  fs::create_directories(folder);
  std::string stamp;
  // Only the digits stay: 2026-12-15T12:00:00Z becomes 20261215120000, which sorts by time as
  // plain text.
  for (char c : report.value("time", std::string())) {
    if (std::isdigit(static_cast<unsigned char>(c))) stamp += c;
  }
  std::string id = report.value("id", std::string()).substr(0, 12);
  // This runs after the cut to 12 characters, so an id with dashes gives a shorter part.
  std::erase_if(id, [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); });
  const std::string base = "checkup-" + stamp + "-" + id;
  // With "replace", bytes that are not valid UTF-8 become replacement characters; the default
  // handler would throw and the report would be lost.
  const std::string json_text = report.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  // The JSON file claims the name; a run that finds it taken takes the
  // next free number.
  for (int n = 0; n < 1000; ++n) {
    // The first try has no number, then come "_1", "_2" and so on up to "_999".
    std::string name = n == 0 ? base : base + "_" + std::to_string(n);
    if (!write_new_file(folder / (name + ".json"), json_text)) continue;
    if (!write_new_file(folder / (name + ".html"), html))
      throw std::runtime_error("report " + name + ".html exists already");
    return name;
  }
  throw std::runtime_error("no free report name for " + base);
}

nlohmann::json list_reports(const fs::path& folder, size_t limit) {
  std::vector<std::string> names;
  std::error_code ec;
  // With the error code, a folder that does not exist yet gives an empty list and no exception.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& p = it->path();
    if (p.extension() == ".json" && is_report_name(p.stem().string())) names.push_back(p.stem().string());
  }
  // Names begin with the time, so the newest sort last.
  std::sort(names.rbegin(), names.rend());
  nlohmann::json out = nlohmann::json::array();
  for (const std::string& name : names) {
    // Counted on the output, so files skipped as unreadable do not use up the limit.
    if (out.size() >= limit) break;
    auto text = read_whole(folder / (name + ".json"));
    if (!text) continue;
    // The last argument turns exceptions off; broken JSON comes back as a discarded value and is
    // skipped below.
    nlohmann::json r = nlohmann::json::parse(*text, nullptr, false);
    if (r.is_discarded() || !r.is_object()) continue;
    nlohmann::json device = r.value("device", nlohmann::json::object());
    out.push_back({{"name", name},
                   {"time", r.value("time", "")},
                   {"device", (device.value("manufacturer", "") + " " + device.value("model", ""))},
                   {"summary", r.value("summary", nlohmann::json::object())}});
  }
  return out;
}

std::optional<std::string> read_saved_report(const fs::path& folder, std::string_view name,
                                             std::string_view format) {
  // Both parts are checked before a path is built from them, and a refusal looks the same as a
  // missing file.
  if (!is_report_name(name) || (format != "json" && format != "html")) return std::nullopt;
  return read_whole(folder / (std::string(name) + "." + std::string(format)));
}

}  // namespace adbdeck
