/*
 * Checks both dump parsers against full sample dumps and against short inline ones. The samples
 * pin the names, their order and the evidence text. The inline dumps pin the empty answers, where
 * a component stands in the text but not in a place that counts. Lists are compared by component
 * name alone, through one helper.
 */
#include "checkup/service_dumps.h"

#include <gtest/gtest.h>

#include "checkup/test_outputs.h"

namespace adbdeck {
namespace {

std::vector<std::string> names(const std::vector<ServiceEntry>& entries) {
  std::vector<std::string> out;
  for (const ServiceEntry& e : entries) out.push_back(e.component.name);
  return out;
}

TEST(ServiceDumps, EnabledAccessibilityServices) {
  auto entries = parse_enabled_accessibility(checkup_outputs::kAccessibilityDump);
  EXPECT_EQ(names(entries),
            (std::vector<std::string>{"com.flashlight.brightpro/com.flashlight.brightpro.KeepAliveService"}));
  EXPECT_EQ(entries[0].component.package, "com.flashlight.brightpro");
  // Evidence starts at the text itself, without the dump line's indentation: 17 characters of
  // heading and the opening brace.
  EXPECT_EQ(entries[0].evidence.substr(0, 18), "Enabled services:{");
  // None enabled; bound-but-not-enabled lines do not count.
  EXPECT_TRUE(parse_enabled_accessibility("User state[\n  Bound services:{Service[com.x/.Y]}\n"
                                          "  Enabled services:{}\n]")
                  .empty());
}

TEST(ServiceDumps, DeviceAdminsAndOwners) {
  auto entries = parse_device_admins(checkup_outputs::kDevicePolicyDump);
  // The owner comes first because its section precedes the administrators in the dump, and the
  // short class name stays as printed.
  EXPECT_EQ(names(entries), (std::vector<std::string>{"com.example.mdm/com.example.mdm.AdminReceiver",
                                                      "com.flashlight.brightpro/.AdminReceiver"}));
  // No admins: the heading alone, then the next section.
  EXPECT_TRUE(parse_device_admins("Current Device Policy Manager state:\n"
                                  "  Enabled Device Admins (User 0, provisioningState: 0):\n"
                                  "  mPasswordOwner=-1\n"
                                  "  Other: com.x/.Y:\n")
                  .empty());
}

}  // namespace
}  // namespace adbdeck
