/*
 * Checks the sensitive table itself, then the reading of single lines, then whole dumps. The line
 * cases go through permission_records, so each one covers the word taken and its sensitive flag
 * together. The dump tests check what single lines cannot show: order, repeats, and that headings
 * and other words drop out of the sensitive list.
 */
#include "apps/permissions.h"

#include <gtest/gtest.h>

#include <set>

#include "apps/test_dumps.h"

namespace adbdeck {
namespace {

TEST(SensitivePermissions, TableShape) {
  // The set folds equal entries together, so a size of 34 shows that no entry is repeated.
  std::set<std::string_view> unique(SENSITIVE_PERMISSIONS.begin(), SENSITIVE_PERMISSIONS.end());
  EXPECT_EQ(unique.size(), 34u);
  EXPECT_EQ(SENSITIVE_PERMISSIONS.front(), "android.permission.READ_CALENDAR");
  EXPECT_EQ(SENSITIVE_PERMISSIONS[13], "com.android.voicemail.permission.ADD_VOICEMAIL");
  EXPECT_EQ(SENSITIVE_PERMISSIONS.back(), "android.permission.BLUETOOTH_ADVERTISE");
  // An array given too few initialisers still compiles and ends in empty views. Those would fail
  // this search, as they would the check of the last entry above.
  for (auto entry : SENSITIVE_PERMISSIONS) EXPECT_NE(entry.find("permission"), std::string_view::npos);
  // Exact, case-sensitive membership.
  EXPECT_TRUE(is_sensitive_permission("android.permission.CAMERA"));
  EXPECT_FALSE(is_sensitive_permission("android.permission.camera"));
  // The lookup does not strip a colon itself; a grant line matches only because first_word has
  // removed it beforehand.
  EXPECT_FALSE(is_sensitive_permission("android.permission.CAMERA:"));
  EXPECT_FALSE(is_sensitive_permission("android.permission.INTERNET"));
}

TEST(PermissionWords, LineRules) {
  struct Case {
    const char* what;
    std::string line;
    // The expected name and sensitive flag of each record; an empty list means that the line
    // yields no record.
    std::vector<std::pair<std::string, bool>> records;
  };
  const Case cases[] = {
      {"indented table entry alone", "      android.permission.CAMERA", {{"android.permission.CAMERA", true}}},
      // Android 11 marks restricted permissions; every version prints grants so.
      {"Android 11 restricted form", "      android.permission.READ_SMS: restricted=true",
       {{"android.permission.READ_SMS", true}}},
      {"Android 12+ bare form", "      android.permission.READ_SMS", {{"android.permission.READ_SMS", true}}},
      {"grant line", "        android.permission.CAMERA: granted=true", {{"android.permission.CAMERA", true}}},
      {"heading ending the line keeps its colon", "Permissions:", {{"Permissions:", false}}},
      {"colon inside the word stays", "  permission:android.permission.CAMERA", {{"permission:android.permission.CAMERA", false}}},
      {"heading: first word is another word", "    requested permissions:", {{"requested", false}}},
      {"capitalised PERMISSION qualifies", "  X_PERMISSION_HOLDER y", {{"X_PERMISSION_HOLDER", false}}},
      {"inside a longer word", "    installPermissionsFixed=true", {{"installPermissionsFixed=true", false}}},
      {"no mention", "    versionName=1.0", {}},
      {"tab-separated words", "\tandroid.permission.READ_SMS\tgranted", {{"android.permission.READ_SMS", true}}},
      {"carriage return is white space", "android.permission.SEND_SMS\r", {{"android.permission.SEND_SMS", true}}},
  };
  for (const Case& c : cases) {
    std::vector<std::pair<std::string, bool>> got;
    // Copied into pairs because PermissionRecord defines no equality to compare with.
    for (auto& r : permission_records(c.line)) got.emplace_back(r.permission, r.sensitive);
    EXPECT_EQ(got, c.records) << c.what;
  }
}

TEST(PermissionWords, RepeatsKeptInDumpOrder) {
  std::string dump =
      "  android.permission.RECORD_AUDIO\n  android.permission.CAMERA\n  android.permission.RECORD_AUDIO\n"
      "  android.permission.RECORD_AUDIO\n";
  // The dump repeats a name both next to itself and with another name between, so dropping either
  // kind of repeat would change the count of 4.
  EXPECT_EQ(permission_records(dump).size(), 4u);
  EXPECT_EQ(sensitive_permission_words(dump),
            (std::vector<std::string>{"android.permission.RECORD_AUDIO", "android.permission.CAMERA",
                                      "android.permission.RECORD_AUDIO", "android.permission.RECORD_AUDIO"}));
}

TEST(PermissionWords, RealFormDump) {
  // The requested permissions, then the runtime grants that name them again.
  EXPECT_EQ(sensitive_permission_words(test_dumps::kUserApp),
            (std::vector<std::string>{"android.permission.CAMERA", "android.permission.READ_CONTACTS",
                                      "android.permission.POST_NOTIFICATIONS", "android.permission.CAMERA",
                                      "android.permission.POST_NOTIFICATIONS"}));
  // Android 11: the restricted ones carry their mark in the requested list.
  EXPECT_EQ(sensitive_permission_words(test_dumps::kAndroid11App),
            (std::vector<std::string>{"android.permission.READ_SMS", "android.permission.RECEIVE_SMS",
                                      "android.permission.READ_CALL_LOG", "android.permission.CAMERA",
                                      "android.permission.READ_SMS"}));
  // The records keep each line that mentions the word, headings included, so the first one is the
  // heading and not a permission. sensitive_permission_words leaves it out of the list checked
  // above.
  auto records = permission_records(test_dumps::kUserApp);
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records.front().permission, "Permissions:");
  EXPECT_EQ(to_json(records.front()), (nlohmann::ordered_json{{"permission", "Permissions:"}, {"sensitive", false}}));
}

}  // namespace
}  // namespace adbdeck
