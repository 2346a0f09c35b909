#include "overview/dashboard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <future>
#include <optional>
#include <thread>

#include "device_bridge/root_command.h"
#include "service/http_io.h"
#include "service/limits.h"
#include "service/test_server.h"
#include "support/test_support.h"

namespace adbdeck {
namespace {

const std::filesystem::path kAppDir = ADBDECK_SOURCE_DIR;

std::string joined(const char* command) {
  std::string out;
  for (const auto& w : fixed_command(command)) out += (out.empty() ? "" : " ") + w;
  return out;
}

TEST(CollectDashboard, EachFactTrimmedInItsOwnMemberUsageUntouched) {
  ScriptedBridge bridge;
  for (const auto& fact : kDashboardFacts)
    bridge.answer(joined(fact.command), std::string("  ") + fact.member + " value\n\n");
  bridge.answer("shell top -n 1 -b", "  Tasks: 1 total\n");
  bridge.answer("shell dumpsys meminfo", "Total RAM: 5,557,260K\n");
  // The firewall needs root: the phone is asked how it grants it, and has no su.
  bridge.answer(joined(kRootProbeCommand), "2000\n/system/bin/sh: su: inaccessible or not found\nsu=127\n");
  Dashboard d = collect_dashboard(bridge);
  for (size_t i = 0; i < kDashboardFacts.size(); ++i) {
    if (i != kFirewallFact) {
      EXPECT_EQ(d.facts[i], std::string(kDashboardFacts[i].member) + " value");
    }
  }
  EXPECT_EQ(d.facts[kFirewallFact],
            "Error: The phone offers the shell no root access (su): /system/bin/sh: su: inaccessible or not found");
  EXPECT_EQ(d.cpu_usage, "  Tasks: 1 total\n");
  EXPECT_EQ(d.mem_usage, "Total RAM: 5,557,260K\n");
  EXPECT_EQ(bridge.calls().size(), 15u);  // no presence test here, no repeats
}

class DashboardRoutes : public ::testing::Test {
 protected:
  TestServer server{dashboard_routes(), kAppDir};
  httplib::Client http = server.client();
};

TEST_F(DashboardRoutes, NoDeviceAnswersTheDeviceMissingPageOnBothRoutes) {
  server.bridge.set_connected(false);
  for (auto path : {"/", "/system/cpu_memory"}) {
    auto r = http.Get(path);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200) << path;
    EXPECT_EQ(r->get_header_value("Content-Type"), "text/html; charset=utf-8") << path;
    EXPECT_NE(r->body.find(kDeviceMissingMessage), std::string::npos) << path;
  }
  EXPECT_EQ(server.bridge.calls(), (std::vector<std::string>{"devices", "devices"}));
}

TEST_F(DashboardRoutes, PageShowsDeviceTextEscaped) {
  for (const auto& fact : kDashboardFacts) server.bridge.answer(joined(fact.command), "x");
  server.bridge.answer(joined(kDashboardFacts[0].command), "<script>alert(1)</script> Pixel\n");
  server.bridge.answer("shell top -n 1 -b", "top & <b>\n");
  server.bridge.answer("shell dumpsys meminfo", "Total RAM: 1K\n");
  auto r = http.Get("/");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body.find("<script>alert(1)"), std::string::npos);
  EXPECT_NE(r->body.find("&lt;script&gt;alert(1)&lt;/script&gt; Pixel"), std::string::npos);
  EXPECT_NE(r->body.find("top &amp; &lt;b&gt;"), std::string::npos);
}

TEST_F(DashboardRoutes, UsageRouteKeepsOutputExactly) {
  server.bridge.answer("shell top -n 1 -b", "Tasks: 3 total\n\n");
  server.bridge.answer("shell dumpsys meminfo", CommandResult{"Error: closed\n", true});
  auto r = http.Get("/system/cpu_memory");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(Json::parse(r->body),
            (Json{{"cpu_usage", "Tasks: 3 total\n\n"}, {"mem_usage", "Error: closed\n"}}));
}

// Slots the bridge will give at once: the page either runs every command
// or none, whatever number the limit cuts at.
TEST(DashboardSlots, APageRunsAllItsCommandsOrNone) {
  struct Case {
    size_t limit;
    size_t held_elsewhere;  // slots another request holds meanwhile
    int status;
  } cases[] = {
      {6, 0, 503},  // the 7th slot is refused
      {14, 0, 503},
      {20, 6, 503},  // room for 14 only, the rest held by someone else
      {kDashboardSlots, 0, 200},
      {20, 5, 200},
  };
  for (const auto& c : cases) {
    TestServer server{dashboard_routes(), kAppDir};
    server.bridge.otherwise({"value\n", false});
    // Long enough that the commands overlap: the page must fit the slots
    // it took even when all of them run at once.
    server.bridge.set_delay(std::chrono::milliseconds(20));
    server.bridge.set_slot_limit(c.limit);
    auto elsewhere = server.bridge.hold_slots(c.held_elsewhere);
    auto r = server.client().Get("/");
    ASSERT_TRUE(r);
    std::string where = "limit " + std::to_string(c.limit) + ", held " + std::to_string(c.held_elsewhere);
    EXPECT_EQ(r->status, c.status) << where;
    if (c.status == 503) {
      EXPECT_EQ(r->get_header_value("Retry-After"), std::to_string(kRetryAfterSeconds)) << where;
      EXPECT_EQ(server.bridge.calls(), std::vector<std::string>{}) << where << ": the page half-ran";
    } else {
      // The presence test, the twelve facts and the security patch, the
      // root probe (its "value" is not a root answer, so the listing is not
      // run), and the two usage snapshots.
      EXPECT_EQ(server.bridge.calls().size(), 1 + kDashboardFacts.size() + 2) << where;
      EXPECT_LE(server.bridge.most_slots_in_use(), c.limit) << where;
    }
  }
}

TEST(DashboardSlots, UsageRunsBothCommandsOrNone) {
  for (size_t limit : {1, 2}) {
    TestServer server{dashboard_routes(), kAppDir};
    server.bridge.otherwise({"value\n", false});
    server.bridge.set_delay(std::chrono::milliseconds(20));
    server.bridge.set_slot_limit(limit);
    auto r = server.client().Get("/system/cpu_memory");
    ASSERT_TRUE(r);
    if (limit == 1) {
      EXPECT_EQ(r->status, 503);
      EXPECT_EQ(r->get_header_value("Retry-After"), std::to_string(kRetryAfterSeconds));
      EXPECT_EQ(server.bridge.calls(), std::vector<std::string>{});
    } else {
      EXPECT_EQ(r->status, 200);
      EXPECT_EQ(server.bridge.calls().size(), 3u);
    }
  }
}

// Behind the scripted bridge: one command's output counts up with each of
// its runs ("Gated 1", "Gated 2", ...), and each run of it waits until the
// test lets it end, so requests can arrive while a run is under way.
class CountingPhone : public DeviceBridge, public testing::RunGate {
 public:
  explicit CountingPhone(std::string gated) : gated_(std::move(gated)) {}
  CommandResult run_adb_command(const Words& args, const RunOptions&) override {
    std::string joined_words;
    for (const auto& w : args) joined_words += (joined_words.empty() ? "" : " ") + w;
    if (joined_words != gated_) return {"x", false};
    return {"Gated " + std::to_string(enter()) + "\n", false};
  }
  CommandResult run_adb_command_streamed(const Words&, const OutputConsumer&, const RunOptions&) override {
    return {"Error: not here", true};
  }
  bool is_device_connected() override { return true; }
  std::string run_adb_command_scan(HostCommandLine, std::chrono::seconds, std::stop_token) override { return ""; }

 private:
  const std::string gated_;
};

// Waits (boundedly) until `count` requests wait for the next run.
bool wait_for_waiting(const std::function<size_t()>& waiting, size_t count) {
  for (int i = 0; i < 2000 && waiting() < count; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return waiting() == count;
}

// Which run of the gated command an answer shows.
std::string gated_run_in(const std::optional<std::string>& body) {
  if (!body) return "no answer";
  size_t at = body->find("Gated ");
  return at == std::string::npos ? "no gated value" : body->substr(at, 7);
}

TEST(DashboardSharedRuns, RequestsShareTheNextRunNeverOneUnderWay) {
  struct Case {
    const char* path;
    const char* gated;
    bool page;  // which shared runs serve the path
  } cases[] = {
      {"/", "shell getprop ro.product.model", true},
      {"/system/cpu_memory", "shell top -n 1 -b", false},
  };
  for (const auto& c : cases) {
    auto runs = std::make_shared<DashboardRuns>();
    TestServer server{dashboard_routes(runs), kAppDir};
    CountingPhone phone(c.gated);
    server.bridge.pass_through(phone);
    const DeviceBridge* device = &server.bridge;
    auto waiting = [&] { return c.page ? runs->pages.waiting(device) : runs->usage.waiting(device); };
    auto get = [&]() -> std::optional<std::string> {
      auto r = server.client().Get(c.path);
      if (!r || r->status != 200) return std::nullopt;
      return r->body;
    };

    auto first = std::async(std::launch::async, get);
    ASSERT_TRUE(phone.wait_started(1)) << c.path;
    // Four loads arrive while run 1 is under way: its output may predate
    // them, so they wait for run 2, which they share.
    std::vector<std::future<std::optional<std::string>>> during;
    for (int i = 0; i < 4; ++i) during.push_back(std::async(std::launch::async, get));
    ASSERT_TRUE(wait_for_waiting(waiting, 4)) << c.path;
    EXPECT_EQ(phone.runs(), 1) << c.path;
    phone.open_until(1);
    EXPECT_EQ(gated_run_in(first.get()), "Gated 1") << c.path;
    ASSERT_TRUE(phone.wait_started(2)) << c.path;
    // One more arrives while run 2 is under way: run 3 is its own.
    auto late = std::async(std::launch::async, get);
    ASSERT_TRUE(wait_for_waiting(waiting, 1)) << c.path;
    phone.open_until(3);
    for (auto& f : during) EXPECT_EQ(gated_run_in(f.get()), "Gated 2") << c.path;
    EXPECT_EQ(gated_run_in(late.get()), "Gated 3") << c.path;
    EXPECT_EQ(phone.runs(), 3) << c.path;
    // One presence test per run, not one per request.
    auto calls = server.bridge.calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "devices"), 3) << c.path;
  }
}

TEST(DashboardTemplate, RendersWithNoValuesAtAll) {
  Pages pages(kAppDir / "templates");
  std::string html = pages.render("index.html");
  EXPECT_NE(html.find("</html>"), std::string::npos);
  EXPECT_EQ(html.find("Error:"), std::string::npos);
}

}  // namespace
}  // namespace adbdeck
