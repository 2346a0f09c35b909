#include "overview/dashboard.h"

#include <gtest/gtest.h>

#include "device_bridge/root_command.h"
#include "service/http_io.h"
#include "service/test_server.h"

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
  for (size_t i = 0; i + 1 < kDashboardFacts.size(); ++i)
    EXPECT_EQ(d.facts[i], std::string(kDashboardFacts[i].member) + " value");
  EXPECT_EQ(d.facts[11],
            "Error: The phone offers the shell no root access (su): /system/bin/sh: su: inaccessible or not found");
  EXPECT_EQ(d.cpu_usage, "  Tasks: 1 total\n");
  EXPECT_EQ(d.mem_usage, "Total RAM: 5,557,260K\n");
  EXPECT_EQ(bridge.calls().size(), 14u);  // no presence test here, no repeats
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

TEST(DashboardTemplate, RendersWithNoValuesAtAll) {
  Pages pages(kAppDir / "templates");
  std::string html = pages.render("index.html");
  EXPECT_NE(html.find("</html>"), std::string::npos);
  EXPECT_EQ(html.find("Error:"), std::string::npos);
}

}  // namespace
}  // namespace adbdeck
