#pragma once

#include "faults.h"
#include "node_listeners.h"
#include "release_feed.h"
#include "request_log.h"
#include "service_model.h"

#include <httplib.h>

#include <string>

namespace demo {

// Everything a route needs, owned by the server and shared by its routes.
struct ServiceContext {
  ServiceModel &model;
  FaultBoard &faults;
  ReleaseFeed &release;
  RequestLog &requests;
  std::string publicOrigin;
  std::string adminToken;
  std::chrono::seconds refreshTokenTtl;
  NodeListeners &nodeListeners;
};

// The caller behind the request's bearer token, or 401.
Caller requireCaller(ServiceContext &context, const httplib::Request &request);

void registerAuthRoutes(httplib::Server &server, ServiceContext &context);
void registerAccountRoutes(httplib::Server &server, ServiceContext &context);
void registerCurrentDeviceRoutes(httplib::Server &server, ServiceContext &context);
void registerPaymentRoutes(httplib::Server &server, ServiceContext &context);
void registerPageRoutes(httplib::Server &server, ServiceContext &context);
void registerAdminRoutes(httplib::Server &server, ServiceContext &context);

}  // namespace demo
