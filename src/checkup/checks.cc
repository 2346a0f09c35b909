/*
 * Turns the text a phone printed and the indicators loaded on the host into findings, plus one
 * outcome per check. run_checks parses the shared parts (properties, settings, package dump) once
 * into a CheckContext, then hands it to the check functions in a fixed order. A check function
 * opens a Check, states which inputs it needs, stops if one is missing, and reports through it;
 * the Check's destructor records the outcome. Text that a single check uses is parsed inside that
 * check. Findings are sorted by severity once all checks are done, and the JSON functions at the
 * end shape the result for output.
 */
#include "checkup/checks.h"

#include <algorithm>
#include <cctype>
#include <initializer_list>
#include <map>
#include <set>

#include "apps/permissions.h"
#include "base/text.h"
#include "checkup/device_facts.h"
#include "checkup/package_dump.h"
#include "checkup/service_dumps.h"
#include "network/socket_listing.h"

namespace adbdeck {
namespace {

// Compared by exact package name in is_store_installer. An app whose installer is absent here
// counts as sideloaded, which adds a finding in check_sideloaded and raises its severity in other
// checks.
constexpr const char* kStoreInstallers[] = {
    "com.android.vending",              // Google Play
    "com.google.android.feedback",      // Google Play on old releases
    "com.amazon.venezia",               // Amazon Appstore
    "com.sec.android.app.samsungapps",  // Galaxy Store
    "com.huawei.appmarket",             // AppGallery
    "com.xiaomi.market",                // GetApps
    "com.xiaomi.mipicks",
    "com.oppo.market",                  // OPPO App Market
    "com.heytap.market",
    "com.bbk.appstore",                 // vivo App Store
    "com.vivo.appstore",
    "com.hihonor.appmarket",            // HONOR App Market
    "org.fdroid.fdroid",                // F-Droid
};

// Root managers whose app shows that the phone was rooted on purpose.
constexpr const char* kRootManagers[] = {
    "com.topjohnwu.magisk", "io.github.huskydg.magisk", "io.github.vvb2060.magisk",
    "me.weishu.kernelsu",   "com.rifsxd.ksunext",       "me.bmax.apatch",
    "eu.chainfire.supersu", "com.koushikdutta.superuser", "com.noshufou.android.su",
    "com.kingroot.kinguser", "com.kingo.root",
};

// Shared by the app id and the certificate checks, where a match may mean that another person put
// the app there.
constexpr const char* kSafetyAdvice =
    "If someone else may have installed this, think about your safety before you remove it: "
    "they may notice. A support service (for example a domestic-abuse helpline) can help you "
    "plan. Then remove it in Apps, and change your account passwords from another device.";

// State shared by the checks of one run. The inputs and indicators are references, so they must
// outlive it. by_name points into packages, so packages must not grow, shrink or be reordered once
// by_name is filled.
struct CheckContext {
  const CheckupInputs& in;
  const IndicatorIndex& indicators;
  long today;
  std::map<std::string, std::string> props, global, secure;
  std::vector<PackageRecord> packages;
  std::map<std::string, const PackageRecord*> by_name;
  CheckupResult result;

  // Null when the name is not in the package dump, so callers must test the result before using
  // it.
  const PackageRecord* package(const std::string& name) const {
    auto it = by_name.find(name);
    return it == by_name.end() ? nullptr : it->second;
  }
  // False for a package that is not in the dump as well as for system and store apps. A caller
  // that must tell these apart has to ask package() too.
  bool sideloaded(const std::string& name) const {
    const PackageRecord* p = package(name);
    return p && !p->system && !is_store_installer(p->installer);
  }
  // A property that is missing and one that is set to nothing both come back as an empty string.
  std::string prop(const std::string& name) const {
    auto it = props.find(name);
    return it == props.end() ? "" : it->second;
  }
};

// One check in progress. Its findings go into the context's result at once, its outcome when the
// object is destroyed, so an early return from a check function still leaves an outcome behind.
// The object's scope therefore decides when the check is recorded.
class Check {
 public:
  Check(CheckContext& ctx, std::string id, std::string title) : ctx_(ctx) {
    outcome_.check = std::move(id);
    outcome_.title = std::move(title);
  }
  // Records the check as not run (the first reason given wins).
  void cannot(std::string why) {
    // An empty blocked_ means "not blocked", so a reason must never be an empty string. Call this
    // before find(): it does not take back findings already reported.
    if (blocked_.empty()) blocked_ = std::move(why);
  }
  bool blocked() const { return !blocked_.empty(); }
  // Notes the missing input but does not stop the caller, who must test blocked() before relying
  // on the text.
  void need(const DeviceText& text, const char* what) {
    if (!text.ok()) cannot(std::string("the phone did not answer ") + what + ": " + *text.failure);
  }
  // Without this a check with no indicators of its kind would match nothing and be recorded as
  // "nothing found".
  void need_indicators(IndicatorKind kind) {
    if (ctx_.indicators.count(kind) == 0) cannot(nothing_loaded_message(kind));
  }
  void find(Severity severity, std::string title, std::string evidence, std::string advice) {
    // The id is copied, not moved, because later findings of the same check and the destructor
    // still need it.
    ctx_.result.findings.push_back(
        {outcome_.check, severity, std::move(title), std::move(evidence), std::move(advice)});
    ++outcome_.findings;
  }
  ~Check() {
    // A reason for not running takes precedence over the count. Otherwise the note is "nothing
    // found" for 0, "1 finding" for 1 and, for example, "3 findings" for 3.
    outcome_.ran = blocked_.empty();
    if (!outcome_.ran) outcome_.note = blocked_;
    else if (outcome_.findings == 0) outcome_.note = "nothing found";
    else outcome_.note = std::to_string(outcome_.findings) + (outcome_.findings == 1 ? " finding" : " findings");
    ctx_.result.checks.push_back(std::move(outcome_));
  }

 private:
  CheckContext& ctx_;
  CheckOutcome outcome_;
  std::string blocked_;
};

// Blank lines are dropped, so "a\r\n\n b" gives "a" and "b".
std::vector<std::string> trimmed_lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    std::string line = trim(text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos));
    if (!line.empty()) lines.push_back(std::move(line));
    // The last line has no line feed and must end the loop here: npos + 1 wraps to 0 and would
    // start the scan over.
    pos = nl == std::string::npos ? text.size() : nl + 1;
  }
  return lines;
}

// The evidence block for a package, one fact per line. Facts that the dump did not give are left
// out, except the installer, which is written as "null" because its absence matters to the reader.
std::string describe(const PackageRecord& p) {
  std::string s = "package " + p.name;
  if (!p.version_name.empty()) s += " version " + p.version_name;
  s += "\ninstallerPackageName=" + (p.installer.empty() ? std::string("null") : p.installer);
  if (!p.first_install.empty()) s += "\nfirstInstallTime=" + p.first_install;
  if (!p.last_update.empty()) s += "\nlastUpdateTime=" + p.last_update;
  if (!p.installed) s += "\nUser 0: installed=false";
  return s;
}

// Starts with a blank so that it can be appended straight to a title; a match without a label adds
// nothing.
std::string match_label(const IndicatorMatch& m) {
  return m.label.empty() ? std::string() : " (" + m.label + ")";
}

// Lists all matches, while titles carry the label of the first one alone. Each entry starts with a
// line feed, so the result is appended to evidence that does not end in one.
std::string match_evidence(const std::vector<IndicatorMatch>& matches) {
  std::string s;
  for (const IndicatorMatch& m : matches) {
    s += "\nlisted in " + m.source;
    if (!m.label.empty()) s += " as " + m.label;
    if (!m.description.empty()) s += ": " + m.description;
  }
  return s;
}

void check_app_ids(CheckContext& ctx) {
  Check c(ctx, "app_indicators", "Installed apps against known stalkerware and malware");
  c.need(ctx.in.packages, "the package list");
  c.need_indicators(IndicatorKind::kAppId);
  if (c.blocked()) return;
  // System apps and apps removed for the user are looked up too; the title says so when the app is
  // no longer installed.
  for (const PackageRecord& p : ctx.packages) {
    auto matches = ctx.indicators.lookup(IndicatorKind::kAppId, p.name);
    if (matches.empty()) continue;
    std::string title = "Known stalkerware or malware app: " + p.name + match_label(matches.front());
    if (!p.installed) title += ", removed for the user but still on the phone";
    c.find(Severity::kCritical, std::move(title), describe(p) + match_evidence(matches), kSafetyAdvice);
  }
}

void check_certificates(CheckContext& ctx) {
  Check c(ctx, "cert_indicators", "App signing certificates against known bad certificates");
  c.need(ctx.in.packages, "the package list");
  // Indicators of either digest kind are enough to run, so need_indicators, which insists on one
  // given kind, does not fit here.
  if (ctx.indicators.count(IndicatorKind::kCertSha1) + ctx.indicators.count(IndicatorKind::kCertSha256) == 0)
    c.cannot(nothing_loaded_message(IndicatorKind::kCertSha256));
  // A dump without a single digest cannot be compared with anything, and the check must then say
  // so instead of reporting nothing found. One package with a digest is enough to go on.
  const bool shown = std::any_of(ctx.packages.begin(), ctx.packages.end(),
                                 [](const PackageRecord& p) { return !p.cert_digests.empty(); });
  if (!shown) c.cannot("this phone's package dump shows no certificate digests");
  if (c.blocked()) return;
  for (const PackageRecord& p : ctx.packages) {
    for (const std::string& digest : p.cert_digests) {
      // The length tells the kind: a SHA-1 digest is 20 bytes, or 40 hex digits. Any other length
      // is looked up as SHA-256.
      auto kind = digest.size() == 40 ? IndicatorKind::kCertSha1 : IndicatorKind::kCertSha256;
      auto matches = ctx.indicators.lookup(kind, digest);
      if (matches.empty()) continue;
      // Reported per digest, so an app with two listed certificates gives two findings.
      c.find(Severity::kCritical, "App signed with a known bad certificate: " + p.name + match_label(matches.front()),
             describe(p) + "\nsigning certificate " + digest + match_evidence(matches), kSafetyAdvice);
    }
  }
}

void check_sideloaded(CheckContext& ctx) {
  Check c(ctx, "sideloaded", "Apps not installed from an app store");
  c.need(ctx.in.packages, "the package list");
  if (c.blocked()) return;
  // Pointers into ctx.packages, sorted in place of the records themselves, because by_name relies
  // on the records staying where they are.
  std::vector<const PackageRecord*> found;
  for (const PackageRecord& p : ctx.packages) {
    if (!p.system && !is_store_installer(p.installer)) found.push_back(&p);
  }
  // Newest first, and in dump order where times are equal. The final sort in run_checks is stable,
  // so this order survives among the findings of low severity.
  std::stable_sort(found.begin(), found.end(), [](const PackageRecord* a, const PackageRecord* b) {
    return a->newest_time() > b->newest_time();
  });
  for (const PackageRecord* p : found) {
    c.find(Severity::kLow,
           "Not from an app store: " + p->name +
               (p->installer.empty() ? " (no installer recorded)" : " (installed by " + p->installer + ")"),
           describe(*p),
           "If you do not know this app or did not install it yourself, find out what it is before "
           "you trust it; remove it if nobody you trust put it there.");
  }
}

// Accessibility services, notification listeners and device admins: what
// stalkerware needs to read the screen, the messages, and to resist
// removal. How worrying one is depends on where its app came from.
void owned_services(CheckContext& ctx, Check& c, const std::vector<ServiceEntry>& entries, const char* what,
                    const char* advice) {
  // The order of the cases matters. A system app is picked out first; sideloaded() is false for an
  // unknown package, which therefore falls through to the last case. The third case is left with
  // store apps alone, so the installer it prints is never empty.
  for (const ServiceEntry& e : entries) {
    const std::string& owner = e.component.package;
    const PackageRecord* p = ctx.package(owner);
    // Stays at medium for store apps and for owners that are not in the package list.
    Severity severity = Severity::kMedium;
    std::string origin;
    if (p && p->system) {
      severity = Severity::kInfo;
      origin = "a system app";
    } else if (ctx.sideloaded(owner)) {
      severity = Severity::kHigh;
      origin = "an app not installed from a store";
    } else if (p) {
      origin = "an app from " + p->installer;
    } else {
      origin = "an app not in the package list";
    }
    // An owner missing from the package list has no record to describe, so the evidence is then
    // the entry alone.
    c.find(severity, std::string(what) + " by " + owner + " (" + origin + ")",
           e.evidence + (p ? "\n" + describe(*p) : std::string()), advice);
  }
}

void check_accessibility(CheckContext& ctx) {
  Check c(ctx, "accessibility", "Enabled accessibility services");
  // Either source can answer the question, so the check is blocked only when both are missing, and
  // the reason given is the dump's.
  if (!ctx.in.accessibility.ok() && !ctx.in.settings_secure.ok())
    c.need(ctx.in.accessibility, "the accessibility dump");
  if (c.blocked()) return;
  std::vector<ServiceEntry> entries = parse_enabled_accessibility(ctx.in.accessibility.text);
  // The setting lists what the user switched on even when the service is
  // not running at the moment.
  auto it = ctx.secure.find("enabled_accessibility_services");
  if (it != ctx.secure.end()) {
    for (const Component& comp : components_in(it->second)) {
      // Compares by component, so a service that the dump already gave keeps the dump's evidence
      // and is not reported twice. Entries added by this loop are compared as well.
      auto same = [&](const ServiceEntry& e) { return e.component == comp; };
      if (std::none_of(entries.begin(), entries.end(), same))
        entries.push_back({comp, "enabled_accessibility_services=" + it->second});
    }
  }
  owned_services(ctx, c, entries, "Accessibility service (can read and control the screen) enabled",
                 "Open Settings > Accessibility and switch off any service you do not use and recognise. "
                 "An app that reads the screen can see everything you type and read.");
}

void check_notification_listeners(CheckContext& ctx) {
  Check c(ctx, "notification_listeners", "Apps that read every notification");
  c.need(ctx.in.settings_secure, "the secure settings");
  if (c.blocked()) return;
  std::vector<ServiceEntry> entries;
  auto it = ctx.secure.find("enabled_notification_listeners");
  // A missing setting leaves the list empty: the check still counts as run and finds nothing.
  if (it != ctx.secure.end()) {
    for (const Component& comp : components_in(it->second))
      entries.push_back({comp, "enabled_notification_listeners=" + it->second});
  }
  owned_services(ctx, c, entries, "Notification access (reads every message preview) granted",
                 "Open Settings > Notifications > Device & app notifications (Notification access) and "
                 "switch off apps you do not recognise.");
}

void check_device_admins(CheckContext& ctx) {
  Check c(ctx, "device_admins", "Device administrators");
  c.need(ctx.in.device_policy, "the device policy dump");
  if (c.blocked()) return;
  owned_services(ctx, c, parse_device_admins(ctx.in.device_policy.text),
                 "Device administrator (can lock, wipe, or resist removal) active",
                 "Open Settings > Security > Device admin apps and deactivate any you do not recognise; "
                 "then the app can be removed.");
}

// Reports an app only if it holds something from all four groups: camera, microphone, location,
// and messages or call log. With CAMERA, RECORD_AUDIO, ACCESS_COARSE_LOCATION and READ_CALL_LOG it
// qualifies; without RECORD_AUDIO it does not.
void check_permissions(CheckContext& ctx) {
  Check c(ctx, "permissions", "Apps holding camera, microphone, location and messages or call log");
  c.need(ctx.in.packages, "the package list");
  if (c.blocked()) return;
  // True if at least one of the names is granted and also counts as sensitive in the app
  // permission rules, so a name those rules do not know can never satisfy a group.
  auto has = [](const PackageRecord& p, std::initializer_list<const char*> any) {
    for (const char* name : any) {
      if (p.granted.count(name) && is_sensitive_permission(name)) return true;
    }
    return false;
  };
  for (const PackageRecord& p : ctx.packages) {
    if (p.system || !p.installed) continue;
    const bool all = has(p, {"android.permission.CAMERA"}) && has(p, {"android.permission.RECORD_AUDIO"}) &&
                     has(p, {"android.permission.ACCESS_FINE_LOCATION", "android.permission.ACCESS_COARSE_LOCATION"}) &&
                     has(p, {"android.permission.READ_SMS", "android.permission.RECEIVE_SMS",
                             "android.permission.SEND_SMS", "android.permission.READ_CALL_LOG"});
    if (!all) continue;
    std::string evidence = describe(p) + "\ngranted:";
    // Lists all sensitive permissions the app was granted, which can be more than the ones that
    // made it qualify.
    for (const std::string& perm : p.granted) {
      if (is_sensitive_permission(perm)) evidence += "\n  " + perm;
    }
    c.find(ctx.sideloaded(p.name) ? Severity::kHigh : Severity::kMedium,
           p.name + " can use the camera, microphone, location and messages or calls", evidence,
           "Open the app's page in Settings > Apps > Permissions and take away what it does not need.");
  }
}

void check_unknown_sources(CheckContext& ctx) {
  Check c(ctx, "unknown_sources", "Apps allowed to install other apps");
  c.need(ctx.in.settings_secure, "the secure settings");
  if (c.blocked()) return;
  auto legacy = ctx.secure.find("install_non_market_apps");
  // The switch for the whole phone is judged on its own, before the per-app grants, so it is
  // reported even when those could not be read.
  if (legacy != ctx.secure.end() && legacy->second == "1") {
    c.find(Severity::kLow, "Installs from unknown sources are switched on for the whole phone",
           "install_non_market_apps=1",
           "Older Android versions: switch off Settings > Security > Unknown sources.");
  }
  if (!ctx.in.install_allowed.ok()) return;  // per-app grants unknown on this release
  for (const std::string& line : trimmed_lines(ctx.in.install_allowed.text)) {
    // The lookup also filters the output: a line that is not the name of a listed package gives
    // null and is skipped.
    const PackageRecord* p = ctx.package(line);
    if (!p || p->system) continue;
    c.find(ctx.sideloaded(line) ? Severity::kMedium : Severity::kLow,
           line + " may install other apps", "appops REQUEST_INSTALL_PACKAGES allow: " + line + "\n" + describe(*p),
           "Open Settings > Apps > Special app access > Install unknown apps and switch it off for apps "
           "that do not need it.");
  }
}

// Several checks, each in its own block. The closing brace destroys the Check and so records its
// outcome before the next one starts; in one common scope they would be recorded in reverse order.
void check_settings(CheckContext& ctx) {
  {
    Check c(ctx, "package_verification", "App verification (Play Protect)");
    c.need(ctx.in.settings_global, "the global settings");
    if (!c.blocked()) {
      auto v = ctx.global.find("package_verifier_enable");
      // Only an explicit "0" counts as switched off; a phone without the setting gives no finding.
      if (v != ctx.global.end() && v->second == "0")
        c.find(Severity::kMedium, "App verification is switched off", "package_verifier_enable=0",
               "Turn Play Protect back on: Play Store > profile > Play Protect > Settings.");
      auto adb = ctx.global.find("verifier_verify_adb_installs");
      if (adb != ctx.global.end() && adb->second == "0")
        c.find(Severity::kLow, "Apps installed over USB are not verified", "verifier_verify_adb_installs=0",
               "Developer options: switch on \"Verify apps over USB\".");
    }
  }
  {
    Check c(ctx, "adb_wifi", "Wireless debugging");
    c.need(ctx.in.settings_global, "the global settings");
    if (!c.blocked()) {
      // Collects the signs of network debugging from one setting and two properties, and any one
      // of them is enough. They are joined into a single finding, with a line feed only between
      // entries.
      std::string evidence;
      auto v = ctx.global.find("adb_wifi_enabled");
      if (v != ctx.global.end() && v->second == "1") evidence = "adb_wifi_enabled=1";
      for (const char* prop : {"service.adb.tcp.port", "persist.adb.tcp.port"}) {
        std::string port = ctx.prop(prop);
        // Empty, "0" and "-1" all mean that no port is open. With port 5555 the evidence reads
        // "[service.adb.tcp.port]: [5555]".
        if (!port.empty() && port != "0" && port != "-1")
          evidence += (evidence.empty() ? "" : "\n") + std::string("[") + prop + "]: [" + port + "]";
      }
      if (!evidence.empty())
        c.find(Severity::kMedium, "Debugging over the network is on", evidence,
               "Anyone on the same network who is paired can control this phone. Switch off Wireless "
               "debugging in Developer options when you are not using it.");
    }
  }
  {
    Check c(ctx, "developer_options", "Developer options");
    c.need(ctx.in.settings_global, "the global settings");
    auto v = ctx.global.find("development_settings_enabled");
    // Of severity info, because the tool itself needs this option; summary_json leaves it out of
    // the counts.
    if (!c.blocked() && v != ctx.global.end() && v->second == "1")
      c.find(Severity::kInfo, "Developer options are on", "development_settings_enabled=1",
             "This tool needs them while you use it. Switch them off afterwards (Settings > System > "
             "Developer options) so nobody else can use USB debugging.");
  }
  {
    Check c(ctx, "selinux", "SELinux");
    c.need(ctx.in.selinux, "getenforce");
    // Command output ends in a line feed, which would make the exact comparison with "Enforcing"
    // fail. Any other mode, such as "Permissive", is reported.
    const std::string mode = trim(ctx.in.selinux.text);
    if (!c.blocked() && mode != "Enforcing")
      c.find(Severity::kHigh, "SELinux is not enforcing (" + mode + ")", "getenforce: " + mode,
             "The system's app separation is weakened. Restore the phone's official firmware, or have it "
             "checked.");
  }
  {
    Check c(ctx, "root", "Root access");
    c.need(ctx.in.root_probe, "the root probe");
    if (!c.blocked()) {
      RootProbe probe = parse_root_probe(ctx.in.root_probe.text);
      // Any one sign makes the finding: an su binary, its version, a shell with uid 0, or a known
      // root manager. An empty string means that no sign was seen.
      std::string evidence;
      if (!probe.su_path.empty()) evidence += "su found at " + probe.su_path;
      if (!probe.su_version.empty()) evidence += "\nsu -v: " + probe.su_version;
      if (probe.uid && *probe.uid == 0) evidence += "\nthe adb shell runs as root (uid 0)";
      for (const char* manager : kRootManagers) {
        if (const PackageRecord* p = ctx.package(manager))
          evidence += "\nroot manager installed: " + p->name;
      }
      if (!evidence.empty()) {
        // The later signs bring their own leading line feed. When no su path was found, the first
        // of them would leave the evidence starting with an empty line.
        if (evidence.front() == '\n') evidence.erase(0, 1);
        c.find(Severity::kHigh, "The phone is rooted", evidence,
               "Root lets any app it is granted to read everything on the phone. If you did not root it "
               "yourself, back up your data and restore the official firmware.");
      }
    }
  }
  {
    Check c(ctx, "verified_boot", "Bootloader and verified boot");
    c.need(ctx.in.props, "getprop");
    if (!c.blocked()) {
      const std::string state = ctx.prop("ro.boot.verifiedbootstate");
      const std::string locked = ctx.prop("ro.boot.flash.locked");
      const std::string vbmeta = ctx.prop("ro.boot.vbmeta.device_state");
      std::string evidence;
      // Shows whichever of the three properties the phone reports, not just the one that decides
      // the case below.
      for (const char* name : {"ro.boot.verifiedbootstate", "ro.boot.flash.locked", "ro.boot.vbmeta.device_state"}) {
        std::string v = ctx.prop(name);
        if (!v.empty()) evidence += (evidence.empty() ? "" : "\n") + std::string("[") + name + "]: [" + v + "]";
      }
      // With no property at all nothing can be judged, so the check is recorded as not run. The
      // signs of an unlocked phone are tested before "yellow": state "yellow" with flash.locked
      // "0" gives the high finding, not the medium one. Other states, such as "green" on a locked
      // phone, give none.
      if (state.empty() && locked.empty() && vbmeta.empty()) {
        c.cannot("the phone does not report its boot state");
      } else if (locked == "0" || vbmeta == "unlocked" || state == "orange" || state == "red") {
        c.find(Severity::kHigh, "The bootloader is unlocked or the system is not verified", evidence,
               "An unlocked bootloader lets anyone with the phone in hand replace its system. If you did "
               "not unlock it, back up and have the official firmware restored and the bootloader locked.");
      } else if (state == "yellow") {
        c.find(Severity::kMedium, "The phone boots a system signed with a custom key", evidence,
               "Fine if you installed a custom system yourself; otherwise have the phone checked.");
      }
    }
  }
  {
    Check c(ctx, "security_patch", "Security patch level");
    c.need(ctx.in.props, "getprop");
    const std::string patch = ctx.prop("ro.build.version.security_patch");
    auto days = days_from_date(patch);
    // The date must be known before the age is worked out below, since days holds no value when
    // the property is missing or cannot be read as a date.
    if (!c.blocked() && !days) c.cannot("the phone does not report its security patch level");
    if (!c.blocked()) {
      const long age = ctx.today - *days;
      // Both limits are exclusive: 90 days gives no finding, 91 to 365 medium, 366 and more high.
      // With today 20000 and a patch from day 19800 the age is 200, so medium. A patch date in the
      // future gives a negative age and no finding.
      if (age > 90)
        c.find(age > 365 ? Severity::kHigh : Severity::kMedium,
               "Security patch is " + std::to_string(age) + " days old (" + patch + ")",
               "[ro.build.version.security_patch]: [" + patch + "]",
               "Install system updates (Settings > System > Software update). A phone that gets none "
               "any more stays open to known attacks.");
    }
  }
}

void check_network(CheckContext& ctx) {
  Check c(ctx, "network_addresses", "Current connections against malicious addresses");
  c.need(ctx.in.sockets, "the socket listing");
  c.need_indicators(IndicatorKind::kAddress);
  if (c.blocked()) return;
  for (const SocketRow& row : parse_socket_listing(ctx.in.sockets.text)) {
    // Rows whose peer gives no address are skipped. The rest are reported per row, so two
    // connections to one listed address give two findings.
    auto peer = peer_address(row.peer);
    if (!peer) continue;
    auto matches = ctx.indicators.lookup(IndicatorKind::kAddress, *peer);
    if (matches.empty()) continue;
    c.find(Severity::kCritical, "Connection to a known malicious address: " + *peer + match_label(matches.front()),
           trim(row.raw) + match_evidence(matches),
           "Something on the phone is talking to a server on a threat list. Turn on airplane mode, "
           "then look for the app responsible with the other findings.");
  }
}

// Host names in a log line: words of letters, digits, "-" and "." with at
// least two labels and an alphabetic last label.
std::set<std::string> domains_in_log(std::string_view log) {
  // A set, so a name that the log repeats many times is looked up once.
  std::set<std::string> out;
  // Takes one run of word characters, strips the dots of the surrounding sentence, and keeps it if
  // it has the form of a host name: "Host.Example.com." is stored as "host.example.com". File or
  // class names may pass as well; they matter only if an indicator lists them.
  auto flush = [&](std::string_view w) {
    while (!w.empty() && w.back() == '.') w.remove_suffix(1);
    while (!w.empty() && w.front() == '.') w.remove_prefix(1);
    size_t dot = w.rfind('.');
    // dot + 3 > size asks for at least two characters after the last dot: "a.b" (1 + 3 > 3) is
    // dropped, "a.io" (4 > 4 is false) is kept. 253 is the longest a DNS name can be in text form.
    if (dot == std::string_view::npos || dot + 3 > w.size() || w.size() > 253) return;
    for (char ch : w.substr(dot + 1)) {
      if (!std::isalpha(static_cast<unsigned char>(ch))) return;
    }
    out.insert(to_lower_ascii(w));
  };
  size_t start = 0;
  // Runs one step past the end, where word is false, so that a name at the very end of the log is
  // flushed too. The size test in word comes first and keeps log[i] from being read there.
  for (size_t i = 0; i <= log.size(); ++i) {
    const bool word = i < log.size() && (std::isalnum(static_cast<unsigned char>(log[i])) || log[i] == '-' || log[i] == '.');
    if (word) continue;
    // Two separators in a row leave an empty run, which is not a word.
    if (i > start) flush(log.substr(start, i - start));
    start = i + 1;
  }
  return out;
}

void check_log_domains(CheckContext& ctx) {
  Check c(ctx, "log_domains", "Domains in the device log against malicious domains");
  c.need(ctx.in.log, "the log dump");
  c.need_indicators(IndicatorKind::kDomain);
  if (c.blocked()) return;
  const std::string& log = ctx.in.log.text;
  for (const std::string& domain : domains_in_log(log)) {
    auto matches = ctx.indicators.lookup(IndicatorKind::kDomain, domain);
    if (matches.empty()) continue;
    // The first log line that names it, as the evidence.
    std::string line;
    // The log is split into lines only after a match, so a log without listed domains costs a
    // single pass.
    for (const std::string& l : trimmed_lines(log)) {
      // The names in the set are in lower case, so the line is lowered for the comparison; the
      // evidence keeps the line's own case.
      if (to_lower_ascii(l).find(domain) != std::string::npos) {
        line = l;
        break;
      }
    }
    c.find(Severity::kHigh, "The device log names a known malicious domain: " + domain + match_label(matches.front()),
           line + match_evidence(matches),
           "An app on the phone has contacted or tried to contact this server. Look at the app findings "
           "above for the app responsible.");
  }
}

void check_storage(CheckContext& ctx) {
  Check c(ctx, "storage_digests", "Files in shared storage against malware digests");
  // Tells a scan that never ran from one that ran and failed. Both come before the indicator test,
  // so a problem with the scan is the reason shown when indicators are missing too. Past the
  // blocked() test the reading is known to be there.
  if (!ctx.in.storage) c.cannot(ctx.in.storage_failure.value_or("the storage scan did not run"));
  else if (ctx.in.storage->failure) c.cannot("the storage scan failed: " + *ctx.in.storage->failure);
  c.need_indicators(IndicatorKind::kFileSha256);
  if (c.blocked()) return;
  for (const HashedFile& f : ctx.in.storage->files) {
    auto matches = ctx.indicators.lookup(IndicatorKind::kFileSha256, f.digest);
    if (matches.empty()) continue;
    c.find(Severity::kCritical, "Known malware file: " + f.path + match_label(matches.front()),
           f.digest + "  " + f.path + match_evidence(matches),
           "Delete the file (Files page). If it is an app package, make sure it was never installed.");
  }
}

}  // namespace

// The names are also the keys that summary_json counts under, so the two must change together.
const char* severity_name(Severity severity) {
  switch (severity) {
    case Severity::kCritical: return "critical";
    case Severity::kHigh: return "high";
    case Severity::kMedium: return "medium";
    case Severity::kLow: return "low";
    case Severity::kInfo: return "info";
  }
  // Reached only by a value outside the enumeration; it keeps the function from ending without a
  // return.
  return "info";
}

// An exact, case-sensitive comparison. An empty installer matches no entry and so counts as a
// sideload.
bool is_store_installer(std::string_view installer) {
  for (const char* store : kStoreInstallers) {
    if (installer == store) return true;
  }
  return false;
}

CheckupResult run_checks(const CheckupInputs& in, const IndicatorIndex& indicators, long today) {
  // Initialised by position: the empty braces stand for props through result, in the order the
  // members are declared.
  CheckContext ctx{in, indicators, today, {}, {}, {}, {}, {}, {}};
  ctx.props = parse_getprop(in.props.text);
  ctx.global = parse_settings_list(in.settings_global.text);
  ctx.secure = parse_settings_list(in.settings_secure.text);
  ctx.packages = parse_package_dump(in.packages.text);
  // Must come after packages is complete, as it stores addresses of its elements. emplace keeps
  // the first record if a name occurs twice.
  for (const PackageRecord& p : ctx.packages) ctx.by_name.emplace(p.name, &p);

  // This order is the order of the outcomes and, within one severity, of the findings.
  check_app_ids(ctx);
  check_certificates(ctx);
  check_accessibility(ctx);
  check_notification_listeners(ctx);
  check_device_admins(ctx);
  check_permissions(ctx);
  check_sideloaded(ctx);
  check_unknown_sources(ctx);
  check_settings(ctx);
  check_network(ctx);
  check_log_domains(ctx);
  check_storage(ctx);

  // Severity is declared from critical down to info, so a smaller value is more severe. The sort
  // must be stable to keep the check order within a severity.
  std::stable_sort(ctx.result.findings.begin(), ctx.result.findings.end(),
                   [](const Finding& a, const Finding& b) { return a.severity < b.severity; });
  // A member of a local object is not moved implicitly on return; without std::move the whole
  // result would be copied.
  return std::move(ctx.result);
}

nlohmann::ordered_json to_json(const Finding& f) {
  return {{"check", f.check},
          {"severity", severity_name(f.severity)},
          {"title", f.title},
          {"evidence", f.evidence},
          {"advice", f.advice}};
}

nlohmann::ordered_json to_json(const CheckOutcome& o) {
  return {{"check", o.check}, {"title", o.title}, {"ran", o.ran}, {"note", o.note}, {"findings", o.findings}};
}

// The four keys start at 0, so they are present even without findings. Two high findings and one
// of severity info give high 2 and 0 for the others.
nlohmann::ordered_json summary_json(const std::vector<Finding>& findings) {
  nlohmann::ordered_json s{{"critical", 0}, {"high", 0}, {"medium", 0}, {"low", 0}};
  for (const Finding& f : findings) {
    // Info has no key here: reading its count would meet a null value, and get<int>() would throw.
    if (f.severity != Severity::kInfo) s[severity_name(f.severity)] = s[severity_name(f.severity)].get<int>() + 1;
  }
  return s;
}

}  // namespace adbdeck
