/*
 * Checks the package dump parser on three kinds of input: a made-up full dump, a few inline lines
 * about certificates, and recorded dumps of single packages. The full dump covers what depends on
 * context, such as hidden packages, users and permission lists. The inline lines pin down which
 * hex runs count as digests. The recorded dumps are optional, and their test is skipped when the
 * files are absent.
 */
#include "checkup/package_dump.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "checkup/test_outputs.h"

namespace adbdeck {
namespace {

TEST(PackageDump, RecordsOfTheFullDump) {
  auto packages = parse_package_dump(checkup_outputs::kPackageDump);
  // An ASSERT, because the fixed indexes below would read past the end of a shorter vector.
  ASSERT_EQ(packages.size(), 4u);  // the hidden system package is no fifth one

  const PackageRecord& settings = packages[0];
  EXPECT_EQ(settings.name, "com.android.settings");
  EXPECT_TRUE(settings.system);
  EXPECT_EQ(settings.installer, "");

  const PackageRecord& store = packages[1];
  EXPECT_FALSE(store.system);
  EXPECT_EQ(store.installer, "com.android.vending");
  EXPECT_EQ(store.first_install, "2025-06-01 09:00:00");
  // The first install is from 2025, so this value must come from last_update; the times start with
  // the year, so comparing them as strings finds the later one.
  EXPECT_EQ(store.newest_time(), "2026-11-02 10:11:12");

  const PackageRecord& spy = packages[2];
  EXPECT_EQ(spy.name, "com.flashlight.brightpro");
  EXPECT_EQ(spy.installer, "");  // "null"
  EXPECT_TRUE(spy.installed);
  EXPECT_EQ(spy.version_name, "3.1");
  // Install permissions, and user 0's runtime grants only (not user 10's).
  EXPECT_EQ(spy.granted, (std::set<std::string>{
                             "android.permission.ACCESS_FINE_LOCATION", "android.permission.CAMERA",
                             "android.permission.INTERNET", "android.permission.READ_SMS",
                             "android.permission.RECEIVE_BOOT_COMPLETED", "android.permission.RECORD_AUDIO"}));
  // An in-memory signature hash is no certificate digest.
  EXPECT_TRUE(spy.cert_digests.empty());

  const PackageRecord& removed = packages[3];
  // A package removed for user 0 keeps its record and its other fields.
  EXPECT_FALSE(removed.installed);
  EXPECT_EQ(removed.installer, "com.google.android.packageinstaller");
  // Android 11's "restricted=true" is no grant.
  EXPECT_TRUE(removed.granted.empty());
}

// Of the four lines, two give digests: the colons are taken out of the SHA-256 one and it is
// lowered in case. The eight digits of 51ed3f60 are too few, and the 40 letters in codePath are
// passed over because that line mentions neither "cert" nor "sign".
TEST(PackageDump, CertificateDigestsWhereADumpPrintsThem) {
  auto packages = parse_package_dump(
      "Packages:\n"
      "  Package [com.a] (1):\n"
      "    signatures=PackageSignatures{1 version:3, signatures:[51ed3f60], past signatures:[]}\n"
      "    signing certificate SHA-256 digest: FA:C6:17:45:DC:09:03:78:6F:B9:ED:E6:2A:96:2B:39:9F:73:48:F0:BB:6F:89:9B:83:32:66:75:91:03:3B:9C\n"
      "    cert sha1 61ed377e85d386a8dfee6b864bd85b0bfaa5af81\n"
      "    codePath=/data/app/aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\n");
  ASSERT_EQ(packages.size(), 1u);
  EXPECT_EQ(packages[0].cert_digests,
            (std::vector<std::string>{"fac61745dc0903786fb9ede62a962b399f7348f0bb6f899b8332667591033b9c",
                                      "61ed377e85d386a8dfee6b864bd85b0bfaa5af81"}));
}

// Recorded single-package dumps of real phones (when the shared fixtures
// are present) read as one record with the fields they print.
TEST(PackageDump, RecordedPhones) {
  const struct {
    const char* file;
    const char* name;
    const char* installer;
  } cases[] = {
      {"dumpsys-package-com.architit.radriloniuma.txt", "com.architit.radriloniuma",
       "com.google.android.packageinstaller"},
      {"dumpsys-package-com.example.ytdash_rn.txt", "com.example.ytdash_rn", ""},
  };
  for (const auto& c : cases) {
    std::ifstream in(std::string(ADBDECK_SOURCE_DIR) + "/../shared/fixtures/android/" + c.file);
    // The skip leaves the whole test, so the first absent file also ends the cases after it.
    if (!in) GTEST_SKIP() << "recorded fixtures not present (../shared/fixtures)";
    std::stringstream text;
    text << in.rdbuf();
    auto packages = parse_package_dump(text.str());
    ASSERT_EQ(packages.size(), 1u) << c.file;
    EXPECT_EQ(packages[0].name, c.name);
    EXPECT_EQ(packages[0].installer, c.installer);
    EXPECT_FALSE(packages[0].system);
    EXPECT_TRUE(packages[0].installed);
    EXPECT_FALSE(packages[0].first_install.empty());
  }
}

}  // namespace
}  // namespace adbdeck
