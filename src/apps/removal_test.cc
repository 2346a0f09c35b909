/*
 * Runs the removal code against a scripted bridge, which gives set replies to exact command lines
 * and records the lines it was sent. The table tests compare the status, the whole body and the
 * full list of calls, so a command that must not be sent is checked as strictly as one that must.
 * The later tests change the replies of one bridge between steps, so their order matters: a reply
 * stays in force until it is replaced.
 */
#include "apps/removal.h"

#include <gtest/gtest.h>

#include <optional>

#include "device_bridge/scripted_bridge.h"

namespace adbdeck {
namespace {

using Calls = std::vector<std::string>;
using OJson = nlohmann::ordered_json;
// The full lines expected on the bridge. Option order, spacing and quotes all count, because both
// the scripted replies and the recorded calls are matched by this text.
constexpr const char* kSystemCheck = "shell pm list packages -s -u 'com.x.y'";
constexpr const char* kInstalledCheck = "shell pm list packages --user 0 'com.x.y'";
constexpr const char* kRemove = "shell pm uninstall 'com.x.y'";
constexpr const char* kRemoveForUser = "shell pm uninstall -k --user 0 'com.x.y'";
// The second member is the failed flag. An empty listing that did not fail means "not installed",
// while a failed one means "unknown", and the two lead to different answers.
const CommandResult kListed{"package:com.x.y\n", false};
const CommandResult kNotListed{"", false};
const CommandResult kSuccess{"Success\n", false};

// Goes with "reversible" true, the text below with false; the code picks both from the system
// check.
constexpr const char* kKeptMessage =
    "com.x.y was removed for user 0. Its code and data stay on the phone, so it can be restored.";
constexpr const char* kGoneMessage =
    "com.x.y was uninstalled. This cannot be undone: its code is gone from the phone; install it "
    "again to get it back.";

TEST(RemoveApp, SystemAppsOnlyForTheUserAndSuccessOnlyOnceGone) {
  struct Case {
    const char* what;
    CommandResult system_check;
    // Left empty where the case must never reach that command; the expected calls then leave it
    // out as well.
    std::optional<CommandResult> remove, remove_for_user, installed_check;
    int status;
    OJson body;
    // In sending order: the system check first, then one or two removals, then the check that the
    // package is gone.
    Calls calls;
  };
  const Case cases[] = {
      // The all-users uninstall of an updated system app would only remove
      // its update and wipe its data: it is never sent.
      {"system app: the user-0 removal alone", kListed, std::nullopt, kSuccess, kNotListed, 200,
       {{"success", true}, {"result", "Success"}, {"system_app", true}, {"reversible", true},
        {"message", kKeptMessage}},
       {kSystemCheck, kRemoveForUser, kInstalledCheck}},
      {"user app removed at once", kNotListed, kSuccess, std::nullopt, kNotListed, 200,
       {{"success", true}, {"result", "Success"}, {"system_app", false}, {"reversible", false},
        {"message", kGoneMessage}},
       {kSystemCheck, kRemove, kInstalledCheck}},
      // pm's filter matches parts of names.
      {"a longer system name is another package", CommandResult{"package:com.x.y.helper\n", false},
       kSuccess, std::nullopt, kNotListed, 200,
       {{"success", true}, {"result", "Success"}, {"system_app", false}, {"reversible", false},
        {"message", kGoneMessage}},
       {kSystemCheck, kRemove, kInstalledCheck}},
      {"user app: the user-0 removal after a refusal", kNotListed,
       CommandResult{"Error: Failure [DELETE_FAILED_INTERNAL_ERROR]\n", true}, kSuccess, kNotListed, 200,
       {{"success", true}, {"result", "Success"}, {"system_app", false}, {"reversible", false},
        {"message", kGoneMessage}},
       {kSystemCheck, kRemove, kRemoveForUser, kInstalledCheck}},
      {"neither: the phone's reason", kNotListed,
       CommandResult{"Error: Failure [DELETE_FAILED_INTERNAL_ERROR]\n", true},
       CommandResult{"Error: Failure [not installed for 0]\n", true}, std::nullopt, 400,
       {{"success", false}, {"error", "Error: Failure [not installed for 0]"}},
       {kSystemCheck, kRemove, kRemoveForUser}},
      {"\"Success\" but still installed", kNotListed, kSuccess, std::nullopt, kListed, 400,
       {{"success", false},
        {"error", "The phone answered \"Success\", but com.x.y is still installed for user 0"}},
       {kSystemCheck, kRemove, kInstalledCheck}},
      {"\"Success\" unconfirmed", kListed, std::nullopt, kSuccess,
       CommandResult{"Error: adb: device offline\n", true}, 400,
       {{"success", false},
        {"error", "The phone answered \"Success\", but the removal could not be confirmed: adb: device "
                  "offline"}},
       {kSystemCheck, kRemoveForUser, kInstalledCheck}},
      {"not knowing whether it is a system app: nothing runs",
       CommandResult{"Error: adb: no devices/emulators found\n", true}, std::nullopt, std::nullopt,
       std::nullopt, 400,
       {{"success", false},
        {"error", "Could not tell whether com.x.y is a system app, so nothing was removed: adb: no "
                  "devices/emulators found"}},
       {kSystemCheck}},
  };
  for (const Case& c : cases) {
    // A new bridge for each case, so that neither replies nor recorded calls carry over from the
    // one before.
    ScriptedBridge bridge;
    bridge.answer(kSystemCheck, c.system_check);
    // Sets just the replies the case names, so the table shows at a glance how far each run gets.
    if (c.remove) bridge.answer(kRemove, *c.remove);
    if (c.remove_for_user) bridge.answer(kRemoveForUser, *c.remove_for_user);
    if (c.installed_check) bridge.answer(kInstalledCheck, *c.installed_check);
    JsonAnswer a = remove_app(bridge, "com.x.y");
    EXPECT_EQ(a.status, c.status) << c.what;
    EXPECT_EQ(a.body, c.body) << c.what;
    // The body alone would not show an extra command. For a system app this is what proves that
    // the plain uninstall was not sent.
    EXPECT_EQ(bridge.calls(), c.calls) << c.what;
  }
}

TEST(RemoveApp, NamesRefusedBeforeTheDevice) {
  // No replies are set, and one bridge serves every call below, so the empty call list at the end
  // covers all five functions.
  ScriptedBridge bridge;
  EXPECT_EQ(remove_app(bridge, "").body, (OJson{{"error", "Package name is required"}}));
  // Looks like a pm option and must be refused as a name before it gets near a command line.
  EXPECT_EQ(remove_app(bridge, "-k").status, 400);
  EXPECT_EQ(uninstall_updates(bridge, "-k").status, 400);
  EXPECT_EQ(disable_app(bridge, "a b").status, 400);
  EXPECT_EQ(enable_app(bridge, "").status, 400);
  EXPECT_EQ(restore_app(bridge, "a.b c").status, 400);
  EXPECT_TRUE(bridge.calls().empty());
}

TEST(UninstallUpdates, OnlySystemAppsAndConfirmedBack) {
  // Differs from kSystemCheck by the missing -u: the first check asks whether the package is a
  // system one at all, this one whether it is still installed.
  constexpr const char* kStillSystem = "shell pm list packages -s 'com.x.y'";
  struct Case {
    const char* what;
    CommandResult system_check;
    // As above, an empty reply marks a step that is not reached: a user app stops after the system
    // check, a refused uninstall before the second listing.
    std::optional<CommandResult> remove, after;
    int status;
    // The phone's reason stands inside a sentence here, so its "Error: " prefix is gone. When
    // remove_app passes on the phone's reply alone, the prefix stays.
    OJson body;
    Calls calls;
  };
  const Case cases[] = {
      {"updated system app", kListed, kSuccess, kListed, 200,
       {{"success", true}, {"result", "Success"},
        {"message", "The updates of com.x.y were removed: it is back to its factory version, and its "
                    "data was wiped."}},
       {kSystemCheck, kRemove, kStillSystem}},
      // For a user app the same command deletes the app.
      {"user app: refused, nothing runs", kNotListed, std::nullopt, std::nullopt, 400,
       {{"success", false},
        {"error", "com.x.y is not a system app: it has no factory version to go back to, and "
                  "uninstalling it would delete it"}},
       {kSystemCheck}},
      {"system app never updated", kListed,
       CommandResult{"Error: Failure [DELETE_FAILED_INTERNAL_ERROR]\n", true}, std::nullopt, 400,
       {{"success", false},
        {"error", "The updates were not removed (a system app that was never updated has none): "
                  "Failure [DELETE_FAILED_INTERNAL_ERROR]"}},
       {kSystemCheck, kRemove}},
      {"gone afterwards", kListed, kSuccess, kNotListed, 400,
       {{"success", false}, {"error", "The phone answered \"Success\", but com.x.y is no longer installed"}},
       {kSystemCheck, kRemove, kStillSystem}},
  };
  for (const Case& c : cases) {
    ScriptedBridge bridge;
    bridge.answer(kSystemCheck, c.system_check);
    if (c.remove) bridge.answer(kRemove, *c.remove);
    if (c.after) bridge.answer(kStillSystem, *c.after);
    JsonAnswer a = uninstall_updates(bridge, "com.x.y");
    EXPECT_EQ(a.status, c.status) << c.what;
    EXPECT_EQ(a.body, c.body) << c.what;
    EXPECT_EQ(bridge.calls(), c.calls) << c.what;
  }
}

TEST(DisableApp, ConfirmedByTheDisabledList) {
  constexpr const char* kDisable = "shell pm disable-user --user 0 'com.x.y'";
  constexpr const char* kEnable = "shell pm enable 'com.x.y'";
  constexpr const char* kDisabledCheck = "shell pm list packages -d 'com.x.y'";
  // Shared by all the steps below; each step replaces only the replies it needs to change.
  ScriptedBridge bridge;
  bridge.answer(kDisable, "Package com.x.y new state: disabled-user\n");
  bridge.answer(kDisabledCheck, kListed);
  JsonAnswer a = disable_app(bridge, "com.x.y");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body["reversible"], true);
  // The reply was scripted with a line feed at its end, which the answer trims.
  EXPECT_EQ(a.body["result"], "Package com.x.y new state: disabled-user");

  // A phone that answers but does not list it as disabled.
  bridge.answer(kDisabledCheck, kNotListed);
  // The disable command gives the same reply as before and only the listing differs, which shows
  // that the listing decides and not the phone's wording.
  a = disable_app(bridge, "com.x.y");
  EXPECT_EQ(a.status, 400);
  EXPECT_EQ(a.body["error"], "com.x.y is still enabled: Package com.x.y new state: disabled-user");

  // The listing of disabled packages still comes back empty from the step above, and that is just
  // what enable_app needs to see.
  bridge.answer(kEnable, "Package com.x.y new state: enabled\n");
  a = enable_app(bridge, "com.x.y");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body["message"], "com.x.y is enabled again.");

  bridge.answer(kDisable, CommandResult{"Error: Exception occurred while executing 'disable-user':\n"
                                        "java.lang.IllegalArgumentException: Unknown package: com.x.y\n",
                                        true});
  // The command itself fails here, so the answer comes from its text and the listing is not
  // consulted.
  a = disable_app(bridge, "com.x.y");
  EXPECT_EQ(a.status, 400);
  // Searches for the part that matters, because the reply spans two lines and is passed on whole.
  EXPECT_NE(a.body["error"].get<std::string>().find("Unknown package: com.x.y"), std::string::npos);
}

TEST(RestoreApp, ConfirmedAndSaysWhichList) {
  constexpr const char* kRestore = "shell cmd package install-existing 'com.x.y'";
  ScriptedBridge bridge;
  // Three replies for the three steps of a restore: the command, the check that the package is
  // installed for user 0, and the listing that fills in "system_app".
  bridge.answer(kRestore, "Package com.x.y installed for user: 0\n");
  bridge.answer(kInstalledCheck, kListed);
  bridge.answer("shell pm list packages -s 'com.x.y'", kListed);
  EXPECT_EQ(restore_app(bridge, "com.x.y").body,
            (OJson{{"success", true}, {"result", "Package com.x.y installed for user: 0"}, {"system_app", true}}));

  // A user app removed from a one-user phone has no code left to restore.
  bridge.answer(kRestore, CommandResult{"Error: android.content.pm.PackageManager$NameNotFoundException: "
                                        "Package com.x.y doesn't exist\n",
                                        true});
  // The two listings would still answer as before, so the 400 can come only from the failed
  // command. The text keeps its "Error: " prefix and loses the line feed.
  JsonAnswer a = restore_app(bridge, "com.x.y");
  EXPECT_EQ(a.status, 400);
  EXPECT_EQ(a.body, (OJson{{"success", false},
                           {"error", "Error: android.content.pm.PackageManager$NameNotFoundException: "
                                     "Package com.x.y doesn't exist"}}));
}

TEST(RemovedForUser, KnownButNotInstalled) {
  ScriptedBridge bridge;
  // Four known packages less the two installed ones leave two, expected in the order of this
  // listing.
  bridge.answer("shell pm list packages -u",
                "package:android\npackage:com.facebook.appmanager\npackage:com.example.notes\n"
                "package:com.samsung.android.bixby.agent\n");
  bridge.answer("shell pm list packages", "package:android\npackage:com.example.notes\n");
  JsonAnswer a = removed_apps_answer(bridge);
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, (OJson{{"removed_apps", {"com.facebook.appmanager", "com.samsung.android.bixby.agent"}}}));

  // A failed installed list must not make every package look removed.
  bridge.answer("shell pm list packages", CommandResult{"Error: device offline\n", true});
  // The listing of known packages still succeeds here, so only the failure of the second one can
  // cause the refusal.
  a = removed_apps_answer(bridge);
  EXPECT_EQ(a.status, 400);
  // Unlike the refusals of the change commands, a failed listing is reported untrimmed, line feed
  // included, and without a "success" member.
  EXPECT_EQ(a.body, (OJson{{"error", "Error: device offline\n"}}));
}

}  // namespace
}  // namespace adbdeck
