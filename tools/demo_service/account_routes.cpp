/*
 * Answers the HTTP requests of an account's client: account data, tariffs, VPN devices and
 * profiles, the trial claim and the subscription text. Routes tied to an account resolve the
 * caller with requireCaller, check the JSON body where there is one, and only then hand the
 * account id to context.model. The result goes back as JSON, apart from the QR image and the plain
 * subscription text. Service status and tariffs need no caller, and the /sub/ route relies on the
 * token in its path instead.
 */
#include "http_support.h"
#include "qr_svg.h"
#include "routes.h"

namespace demo {
namespace {

// Days are whole and rounded down: the duration is cut to hours and then divided as an integer, so
// 36 hours gives duration_days 1 and 23 hours gives 0.
Json tariffJson(const Tariff &tariff) {
  return Json{{"code", tariff.code},
              {"name", tariff.name},
              {"price_minor", tariff.priceMinor},
              {"currency", tariff.currency},
              {"device_limit", tariff.deviceLimit},
              {"is_trial", tariff.isTrial},
              {"duration_days", std::chrono::duration_cast<std::chrono::hours>(tariff.duration).count() / 24}};
}

}  // namespace

// The handlers capture context by reference and run after this function has returned, so context
// must outlive the server's use of them.
void registerAccountRoutes(httplib::Server &server, ServiceContext &context) {
  server.Get("/api/v1/me", guarded([&context](const auto &request, auto &response) {
               sendJson(response, 200, context.model.me(requireCaller(context, request).accountId));
             }));

  // Needs no context: the status is a fixed text and active_nodes is simply the length of
  // nodeDefinitions().
  server.Get("/api/v1/service-status", guarded([](const auto &, auto &response) {
               sendJson(response, 200,
                        Json{{"status", "operational"}, {"active_nodes", nodeDefinitions().size()}});
             }));

  server.Get("/api/v1/tariffs", guarded([](const auto &, auto &response) {
               // Starts as an array because a default Json is null, and an empty tariff list would
               // then be sent as null instead of [].
               Json items = Json::array();
               for (const auto &tariff : tariffs()) items.push_back(tariffJson(tariff));
               sendJson(response, 200, Json{{"items", items}});
             }));

  server.Get("/api/v1/me/vpn-devices", guarded([&context](const auto &request, auto &response) {
               sendJson(response, 200, context.model.devicesOverview(requireCaller(context, request).accountId));
             }));

  server.Post("/api/v1/me/vpn-devices", guarded([&context](const auto &request, auto &response) {
                const Caller caller = requireCaller(context, request);
                const Json body = objectBody(request);
                sendJson(response, 201,
                         context.model.createDevice(caller.accountId, requiredString(body, "label", "invalid_label"),
                                                    requiredString(body, "platform", "invalid_platform")));
              }));

  // The capture takes one path segment, so .../vpn-devices/abc passes "abc" to the model, while an
  // id holding a slash does not match this route.
  server.Delete(R"(/api/v1/me/vpn-devices/([^/]+))", guarded([&context](const auto &request, auto &response) {
                  context.model.deleteDevice(requireCaller(context, request).accountId, request.matches[1].str());
                  sendNoContent(response);
                }));

  server.Patch(R"(/api/v1/me/vpn-devices/([^/]+)/platform)", guarded([&context](const auto &request, auto &response) {
                 const Caller caller = requireCaller(context, request);
                 const Json body = objectBody(request);
                 sendJson(response, 200,
                          context.model.updateDevicePlatform(caller.accountId, request.matches[1].str(),
                                                             requiredString(body, "platform", "invalid_platform")));
               }));

  server.Get(R"(/api/v1/me/vpn-devices/([^/]+)/subscription-qr)",
             guarded([&context](const auto &request, auto &response) {
               const Caller caller = requireCaller(context, request);
               // Fetched before the response is touched, so a throw here leaves no half-set 200
               // reply.
               const std::string url = context.model.subscriptionUrl(caller.accountId, request.matches[1].str());
               response.status = 200;
               response.set_content(qrCodeSvg(url), "image/svg+xml");
             }));

  server.Get("/api/v1/me/vpn-profiles", guarded([&context](const auto &request, auto &response) {
               sendJson(response, 200, context.model.profiles(requireCaller(context, request).accountId));
             }));

  server.Post("/api/v1/trial/claim", guarded([&context](const auto &request, auto &response) {
                const Caller caller = requireCaller(context, request);
                const Json body = objectBody(request);
                sendJson(response, 201,
                         context.model.claimTrial(caller.accountId, requiredString(body, "label", "invalid_label"),
                                                  requiredString(body, "platform", "invalid_platform")));
              }));

  // The subscription an external VPN client imports; its token is the secret.
  server.Get(R"(/sub/([A-Za-z0-9_-]+))", guarded([&context](const auto &request, auto &response) {
               response.status = 200;
               response.set_content(context.model.subscriptionContent(request.matches[1].str()), "text/plain");
             }));
}

}  // namespace demo
