#include "http_support.h"
#include "routes.h"

#include <openssl/crypto.h>

namespace demo {
namespace {

void requireAdmin(const ServiceContext &context, const httplib::Request &request) {
  const std::string presented = request.get_header_value("X-Quorix-Admin-Token");
  const bool matches = presented.size() == context.adminToken.size() &&
                       CRYPTO_memcmp(presented.data(), context.adminToken.data(), presented.size()) == 0;
  if (!matches) throw ApiError(403, "admin_token_required");
}

bool enabledFlag(const Json &body) {
  const auto it = body.find("enabled");
  if (it == body.end() || !it->is_boolean()) throw ApiError(422, "enabled_flag_required");
  return it->get<bool>();
}

}  // namespace

void registerAdminRoutes(httplib::Server &server, ServiceContext &context) {
  server.Get("/__admin/faults", guarded([&context](const auto &request, auto &response) {
               requireAdmin(context, request);
               sendJson(response, 200, context.faults.list());
             }));

  server.Post("/__admin/faults", guarded([&context](const auto &request, auto &response) {
                requireAdmin(context, request);
                const Json body = objectBody(request);
                try {
                  sendJson(response, 201, context.faults.add(body).toJson());
                } catch (const std::invalid_argument &error) {
                  sendJson(response, 422, Json{{"detail", "invalid_fault"}, {"message", error.what()}});
                }
              }));

  server.Delete("/__admin/faults", guarded([&context](const auto &request, auto &response) {
                  requireAdmin(context, request);
                  context.faults.clear();
                  sendNoContent(response);
                }));

  server.Post("/__admin/expire-access-tokens", guarded([&context](const auto &request, auto &response) {
                requireAdmin(context, request);
                context.model.expireAllAccessTokens();
                sendNoContent(response);
              }));

  server.Post("/__admin/refuse-refresh", guarded([&context](const auto &request, auto &response) {
                requireAdmin(context, request);
                context.faults.setRefuseRefresh(enabledFlag(objectBody(request)));
                sendNoContent(response);
              }));

  server.Get("/__admin/verification-link", guarded([&context](const auto &request, auto &response) {
               requireAdmin(context, request);
               const auto link = context.model.latestVerificationLink(request.get_param_value("email"));
               if (!link) throw ApiError(404, "verification_link_not_found");
               sendJson(response, 200, Json{{"link", *link}});
             }));

  server.Post(R"(/__admin/nodes/([A-Za-z0-9_-]+))", guarded([&context](const auto &request, auto &response) {
                requireAdmin(context, request);
                context.model.setNodeEnabled(request.matches[1].str(), enabledFlag(objectBody(request)));
                sendNoContent(response);
              }));

  server.Get("/__admin/state", guarded([&context](const auto &request, auto &response) {
               requireAdmin(context, request);
               sendJson(response, 200, context.model.snapshot());
             }));
}

}  // namespace demo
