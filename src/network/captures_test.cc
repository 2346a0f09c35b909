/*
 * Exercises three pure conversions on hand-built input, with no server or device: picking the
 * lines of a socket listing that mention a port, wrapping a command result as an output/error
 * pair, and answering the address list route from a file read. The expected values show which text
 * survives untouched, so a change in trimming or in the choice of status code surfaces here.
 */
#include "network/captures.h"

#include <gtest/gtest.h>

#include "network/malicious.h"

namespace adbdeck {
namespace {

using Json = nlohmann::ordered_json;
using Lines = std::vector<std::string>;

TEST(ConnectionsOnPort, PlainTextTestKeepsLinesWhole) {
  const char* listing =
      "Netid State  Recv-Q Send-Q Local Address:Port Peer Address:Port\n"
      "tcp   LISTEN 0      128    0.0.0.0:80         0.0.0.0:*   \n"
      "tcp   ESTAB  0      0      10.0.0.2:41000     1.2.3.4:8080\r\n"
      "  tcp ESTAB  0      0      10.0.0.2:41001     1.2.3.4:443\n"
      "udp   UNCONN 0      0      0.0.0.0:5353       0.0.0.0:*";
  // The port is sought as text, so 80 also finds the 8080 peer. Trailing blanks of the LISTEN line
  // stay, while the \r before the line break goes.
  EXPECT_EQ(connections_on_port(listing, "80"),
            (Lines{"tcp   LISTEN 0      128    0.0.0.0:80         0.0.0.0:*   ",
                   "tcp   ESTAB  0      0      10.0.0.2:41000     1.2.3.4:8080"}));
  EXPECT_EQ(connections_on_port(listing, "443"),
            (Lines{"  tcp ESTAB  0      0      10.0.0.2:41001     1.2.3.4:443"}));
  EXPECT_EQ(connections_on_port(listing, "5353").size(), 1u);  // the unterminated last line
  EXPECT_TRUE(connections_on_port(listing, "22").empty());
  // A failure text is filtered like a listing.
  EXPECT_EQ(connections_on_port("Error: adb: device offline:80\n", "80"),
            (Lines{"Error: adb: device offline:80"}));
}

TEST(Captures, OutputHoldsTheRunnerTextFailuresIncluded) {
  EXPECT_EQ(to_json(capture_of({"1: lo: <LOOPBACK,UP>\n", false})),
            (Json{{"output", "1: lo: <LOOPBACK,UP>\n"}, {"error", nullptr}}));
  EXPECT_EQ(to_json(capture_of({"Error: no devices/emulators found", true})),
            (Json{{"output", "Error: no devices/emulators found"}, {"error", nullptr}}));
  // An error text goes with a null output; the failed command above still fills output.
  EXPECT_EQ(to_json(CommandCapture{std::nullopt, "spawn failed"}),
            (Json{{"output", nullptr}, {"error", "spawn failed"}}));
}

TEST(MaliciousIpList, FileOrderRepeatsAndTheListAsReadRule) {
  ListRead<std::string> file;
  file.status = ListRead<std::string>::Status::kRead;
  file.value = "# list\n1.2.3.4\n  # indented\n\n5.6.7.8 \n1.2.3.4\n";
  auto a = malicious_ip_list_answer(file);
  EXPECT_EQ(a.status, 200);
  // The # test looks at the line before trimming: the indented comment starts with blanks, so it
  // stays as an entry and then loses them. The empty line is dropped.
  EXPECT_EQ(a.body, (Json{{"ips", {"1.2.3.4", "# indented", "5.6.7.8", "1.2.3.4"}}}));
  file.status = ListRead<std::string>::Status::kMissing;
  EXPECT_EQ(malicious_ip_list_answer(file).status, 404);
  EXPECT_EQ(malicious_ip_list_answer(file).body, (Json{{"error", "Malicious IPs file not found"}}));
  file.status = ListRead<std::string>::Status::kFailed;
  file.error = "malware/malicious_ips.txt: Is a directory";
  EXPECT_EQ(malicious_ip_list_answer(file).status, 500);

  ListRead<std::shared_ptr<const EntrySet>> list;
  list.status = decltype(list)::Status::kMissing;
  EXPECT_EQ(to_json(*list_failure_report(list)),
            (Json{{"error", "Malicious IPs file not found"}, {"connections", nullptr}}));
  list.status = decltype(list)::Status::kRead;
  list.value = std::make_shared<const EntrySet>();
  // An empty set that was read is no failure; matching then goes on with nothing to find.
  EXPECT_FALSE(list_failure_report(list));
}

}  // namespace
}  // namespace adbdeck
