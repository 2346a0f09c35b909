/*
 * Maps the network URLs to handlers that run adb commands or read the address list and send the
 * result as JSON or as a page. Handlers keep little logic: the port and block handlers refuse bad
 * input before touching the device, and command results pass through the capture, match, filter or
 * block functions. The handlers that need the address list share one ThreatListFiles, held by the
 * shared_ptr each of them captures.
 */
#include "network/routes.h"

#include <variant>

#include "device_bridge/command_line.h"
#include "network/block.h"
#include "network/captures.h"
#include "network/socket_listing.h"
#include "network/template_values.h"
#include "service/http_io.h"

namespace adbdeck {
namespace {

using Ordered = nlohmann::ordered_json;

CommandResult run(DeviceBridge& bridge, const char* command) {
  return bridge.run_adb_command(fixed_command(command));
}

// A failed command is still a 200: its text travels as the output.
void send_capture(Response& res, const Context& ctx, const CommandResult& run) {
  send_answer(res, ctx, JsonAnswer{200, to_json(capture_of(run))});
}

}  // namespace

RouteTable network_routes(std::shared_ptr<ThreatListFiles> lists) {
  // The page matches the very listing it shows, so the highlighted rows are
  // rows of the table, not of a second listing taken a moment later.
  auto page = [lists](const Request&, Response& res, Context& ctx) {
    if (!ctx.bridge.is_device_connected()) return send_device_missing(res, ctx);
    CommandResult sockets = run(ctx.bridge, kSocketListingCommand);
    Ordered data;
    data["connections"] = to_json(capture_of(sockets));
    data["interfaces"] = to_json(capture_of(run(ctx.bridge, kInterfacesCommand)));
    data["routing_table"] = to_json(capture_of(run(ctx.bridge, kRoutesCommand)));
    // Passing the listing avoids a second run of the socket command. The pointer is used only
    // during this call, so a local is enough.
    data["malicious_connections"] = to_json(check_malicious_connections(*lists, ctx.bridge, &sockets));
    TemplateData values{TemplateData::type::object};
    values.set("network_data", template_values(data));
    send_page(res, ctx, "network.html", values);
  };
  auto connections = [](const Request&, Response& res, Context& ctx) {
    send_capture(res, ctx, run(ctx.bridge, kSocketListingCommand));
  };
  auto interfaces = [](const Request&, Response& res, Context& ctx) {
    send_capture(res, ctx, run(ctx.bridge, kInterfacesCommand));
  };
  auto routing_table = [](const Request&, Response& res, Context& ctx) {
    send_capture(res, ctx, run(ctx.bridge, kRoutesCommand));
  };
  auto on_port = [](const Request& req, Response& res, Context& ctx) {
    auto port = form_field(req, "port");
    // An absent and an empty field are refused alike, before any command runs.
    if (!port || port->empty()) return send_error(res, kPortRequired, 400);
    CommandResult listing = run(ctx.bridge, kSocketListingCommand);
    // Only the text is used, not the failed flag, so a failure message naming the port is returned
    // as a line.
    send_answer(res, ctx, JsonAnswer{200, {{"connections", connections_on_port(listing.text, *port)}}});
  };
  auto block = [](const Request& req, Response& res, Context& ctx) {
    auto read = read_block_request(json_body(req));
    // read holds either a ready refusal or a request; this return has to come first, as std::get
    // throws on the other alternative.
    if (auto* refusal = std::get_if<JsonAnswer>(&read)) return send_answer(res, ctx, *refusal);
    const auto& request = std::get<BlockRequest>(read);
    send_answer(res, ctx, block_connection(ctx.bridge, request));
  };
  auto ip_list = [lists](const Request&, Response& res, Context& ctx) {
    // Uses the file text rather than the cached set, which would lose the repeats the answer
    // keeps.
    send_answer(res, ctx, malicious_ip_list_answer(read_list_file(lists->addresses())));
  };
  auto malicious = [lists](const Request&, Response& res, Context& ctx) {
    // With no listing passed, the command runs only after the list was read; an error report is
    // also sent with 200.
    send_answer(res, ctx, JsonAnswer{200, to_json(check_malicious_connections(*lists, ctx.bridge))});
  };

  return {
      {"/network", {"GET"}, "network", page, OnFailure::kPlainTextError, Answers::kPage},
      {"/network/malicious_ip_list", {"GET"}, "malicious_ip_list", ip_list},
      {"/network/block_connection", {"POST"}, "block_connection", block,
       OnFailure::kJsonErrorSuccess},
      {"/network/network_connections", {"GET"}, "network_connections_api", connections,
       OnFailure::kPlainTextError},
      {"/network/network_connections_port", {"POST"}, "network_connections_port", on_port},
      {"/network/network_interfaces", {"GET"}, "network_interfaces_api", interfaces,
       OnFailure::kPlainTextError},
      {"/network/routing_table", {"GET"}, "routing_table_api", routing_table,
       OnFailure::kPlainTextError},
      {"/network/malicious_connections", {"GET"}, "malicious_connections_api", malicious,
       OnFailure::kPlainTextError},
  };
}

}  // namespace adbdeck
