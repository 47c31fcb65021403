/*
 * Builds the demo HTTPS service and wraps its routes in fault injection, request counting and
 * state saving. The constructor does the setup in dependency order: TLS identity, bound port,
 * public origin, nodes, model, release feed, then handlers and routes that share one context. A
 * request outside the admin API is counted, then given a fault plan that may delay it, answer it
 * outright or leave marker headers for later. After the route, the error handler fills in missing
 * error bodies, and the post-routing handler applies the markers and saves changed state before
 * the answer is sent.
 */
#include "server.h"

#include "crypto_util.h"
#include "http_support.h"

#include <thread>

namespace demo {
namespace {

// Marks answers produced by a fault so that the error handler leaves them as they are.
constexpr const char *kFaultHeader = "X-Demo-Fault";
// Carries the chosen set-cookie variant from before the route to after it.
constexpr const char *kCookieVariantHeader = "X-Demo-Cookie-Variant";
// Carries the key to remove from the answer, likewise.
constexpr const char *kOmittedFieldHeader = "X-Demo-Omitted-Field";

// Turns a fault rule into a complete answer, so the route never runs. The fault header matters
// most where the body stays empty: without it the error handler would supply the usual error JSON.
void answerWithFault(const FaultRule &rule, httplib::Response &response) {
  response.status = rule.status;
  response.set_header(kFaultHeader, std::to_string(rule.id));
  // Answered before the request's body was read: the connection still
  // holds those bytes and must not carry another request.
  response.set_header("Connection", "close");
  switch (rule.kind) {
    case FaultKind::status:
      if (!rule.code.empty()) response.set_content(Json{{"detail", rule.code}}.dump(), "application/json");
      break;
    case FaultKind::html:
      response.set_content("<!DOCTYPE html><html><head><title>Bad Gateway</title></head>"
                           "<body><h1>502 Bad Gateway</h1><hr>nginx</body></html>",
                           "text/html");
      break;
    // Cut off inside a string value, so a parser reaches the end of input before the document
    // closes.
    case FaultKind::malformedJson:
      response.set_content(R"({"vizidu_token": "truncated", "user": {"email": )", "application/json");
      break;
    // The bytes 0xff, 0xfe and 0xfd never occur in valid UTF-8, while the JSON around them is well
    // formed.
    case FaultKind::invalidUtf8:
      response.set_content(std::string("{\"detail\": \"\xff\xfe\xfd\"}"), "application/json");
      break;
    case FaultKind::empty:
      break;
    case FaultKind::drop:
      // Promise a body and then give up: the connection closes mid-response.
      response.set_content_provider(
          4096, "application/json", [](std::size_t, std::size_t, httplib::DataSink &) { return false; });
      break;
    case FaultKind::json:
      response.set_content(rule.body.dump(), "application/json");
      break;
    case FaultKind::charset:
      response.set_content(rule.rawBody, "application/json; charset=" + rule.charset);
      break;
    // These kinds have no answer of their own; they work through the delay, cookie variant and
    // omitted field of the fault plan.
    case FaultKind::delay:
    case FaultKind::setCookie:
    case FaultKind::omitField:
      break;
  }
}

// Takes out all the Set-Cookie headers before adding any back, since inserting during the walk
// would make it visit its own output. One original cookie may yield several values or none, hence
// emplace, which adds a header beside those of the same name.
void rewriteSetCookie(httplib::Response &response, const std::string &variant) {
  std::vector<std::string> cookies;
  for (auto it = response.headers.find("Set-Cookie"); it != response.headers.end() && it->first == "Set-Cookie";) {
    cookies.push_back(it->second);
    it = response.headers.erase(it);
  }
  for (const auto &original : cookies) {
    for (const auto &value : cookieVariant(variant, original)) response.headers.emplace("Set-Cookie", value);
  }
}

// Removes one top-level key and leaves nested ones alone. Parsing runs with exceptions off, so an
// empty or non-JSON body yields a value that is not an object and the answer stays untouched. For
// example, dropping "a" from {"a":1,"b":2} leaves {"b":2}, and the length goes from 13 to 7.
void omitField(httplib::Response &response, const std::string &field) {
  Json answer = Json::parse(response.body, nullptr, false);
  if (!answer.is_object() || !answer.contains(field)) return;
  answer.erase(field);
  response.body = answer.dump();
  // The length was worked out before this handler runs.
  response.headers.erase("Content-Length");
  // The old value has to be erased first because set_header adds to the headers rather than
  // replacing, which would send two lengths.
  response.set_header("Content-Length", std::to_string(response.body.size()));
}

}  // namespace

DemoServer::DemoServer(Options options) : options_(std::move(options)) {
  if (options_.adminToken.empty()) options_.adminToken = randomToken(24);
  // Bad fault rules are a usage error: refuse them before anything is written.
  for (const auto &fault : options_.faults) faults_.addFromText(fault);
  faults_.setRefuseRefresh(options_.refuseRefresh);
  ca_ = loadOrCreateCertificateAuthority(options_.caFile, options_.caKeyFile, createdCa_);
  serverCertificate_ = issueServerCertificate(ca_);
  server_ = std::make_unique<httplib::SSLServer>(serverCertificate_.certificate.get(), serverCertificate_.key.get());
  if (!server_->is_valid()) throw std::runtime_error("cannot set up TLS");
  // No request of the API comes near this; larger bodies are refused unread.
  server_->set_payload_max_length(1024 * 1024);

  // The port is bound here rather than in run(), because the origin, and through it the model and
  // the release feed, needs the final number.
  if (options_.port == 0) {
    port_ = server_->bind_to_any_port(options_.host);
    if (port_ <= 0) throw std::runtime_error("cannot listen on " + options_.host);
  } else {
    if (!server_->bind_to_port(options_.host, options_.port)) {
      throw std::runtime_error("cannot listen on " + options_.host + ":" + std::to_string(options_.port) +
                               " (is another demo service running?)");
    }
    port_ = options_.port;
  }
  origin_ = options_.publicOrigin.empty() ? "https://localhost:" + std::to_string(port_) : options_.publicOrigin;

  nodeListeners_ = std::make_unique<NodeListeners>(nodeDefinitions(), options_.nodePortBase);
  // Definitions and listener ports are matched by index, so both must keep the same order.
  for (std::size_t i = 0; i < nodeDefinitions().size(); ++i) {
    nodes_.push_back(NodeEndpoint{nodeDefinitions()[i], nodeListeners_->port(i)});
  }

  ModelSettings settings;
  settings.publicOrigin = origin_;
  settings.accessTokenTtl = options_.accessTokenTtl;
  settings.refreshTokenTtl = options_.refreshTokenTtl;
  settings.deviceActivationDelay = options_.deviceActivationDelay;
  settings.directDomainSuffixes = options_.directDomainSuffixes;
  model_ = std::make_unique<ServiceModel>(settings, nodes_);
  model_->setVerificationSink([](const std::string &email, const std::string &link) {
    logLine("verification link for " + email + ": " + link);
  });
  std::error_code error;
  // An existing state file takes precedence over the seed, so the seed options have no effect once
  // state has been saved.
  if (options_.stateFile && std::filesystem::exists(*options_.stateFile, error)) {
    model_->loadFile(*options_.stateFile);
  } else {
    if (!options_.noSeed) model_->loadFile(options_.seedFile.value_or(QUORIX_DEMO_DEFAULT_SEED));
    // Saved at once so that seeded ids and node credentials stay the same
    // across restarts.
    if (options_.stateFile) model_->saveIfChanged(*options_.stateFile, true);
  }

  release_ = std::make_unique<ReleaseFeed>(options_, origin_, releaseKeyFile());

  // The context holds references to members of this object, so it can only be built once the
  // model, release feed and node listeners exist. The routes receive it by reference, and it must
  // outlive their use.
  context_ = std::make_unique<ServiceContext>(ServiceContext{
      *model_, faults_, *release_, requests_, origin_, options_.adminToken, options_.refreshTokenTtl,
      *nodeListeners_});
  installFaultHandling();
  installHousekeeping();
  registerAuthRoutes(*server_, *context_);
  registerAccountRoutes(*server_, *context_);
  registerCurrentDeviceRoutes(*server_, *context_);
  registerPaymentRoutes(*server_, *context_);
  registerPageRoutes(*server_, *context_);
  registerAdminRoutes(*server_, *context_);
}

DemoServer::~DemoServer() = default;

void DemoServer::installFaultHandling() {
  server_->set_pre_routing_handler([this](const httplib::Request &request, httplib::Response &response) {
    // Admin calls skip both the count and the faults, so a rule matching every path cannot block
    // the calls that manage it.
    if (request.path.rfind("/__admin/", 0) == 0) return httplib::Server::HandlerResponse::Unhandled;
    // Before any fault, and before the answer is sent: a client that has its
    // answer finds its request already counted.
    requests_.record(request.path);
    const FaultPlan plan = faults_.planFor(request.method, request.path);
    // The sleep holds up only the thread serving this request. A plan with a delay but no response
    // still goes on to the normal route afterwards.
    if (plan.delay.count() > 0) std::this_thread::sleep_for(plan.delay);
    if (!plan.cookieVariant.empty()) response.set_header(kCookieVariantHeader, plan.cookieVariant);
    if (!plan.omittedField.empty()) response.set_header(kOmittedFieldHeader, plan.omittedField);
    if (!plan.response) return httplib::Server::HandlerResponse::Unhandled;
    answerWithFault(*plan.response, response);
    return httplib::Server::HandlerResponse::Handled;
  });
}

void DemoServer::installHousekeeping() {
  // Unrouted paths and refused methods still answer with the service's error body.
  server_->set_error_handler(httplib::Server::HandlerWithResponse([](const httplib::Request &,
                                                                      httplib::Response &response) {
    // A non-empty body means the route already described its error, so it is kept.
    if (!response.body.empty() || response.has_header(kFaultHeader)) {
      return httplib::Server::HandlerResponse::Unhandled;
    }
    // An unrouted path gives "not_found"; a bare 405 gives "http_405".
    sendError(response, response.status,
              response.status == 404 ? "not_found" : "http_" + std::to_string(response.status));
    return httplib::Server::HandlerResponse::Handled;
  }));
  // The exception itself is ignored, so its message does not reach the client.
  server_->set_exception_handler([](const httplib::Request &, httplib::Response &response, std::exception_ptr) {
    sendError(response, 500, "internal_error");
  });
  server_->set_post_routing_handler([this](const httplib::Request &, httplib::Response &response) {
    if (response.has_header(kCookieVariantHeader)) {
      // Copied before the erase, which destroys the stored value. The marker is removed here so
      // that it stays internal and is not sent to the client.
      const std::string variant = response.get_header_value(kCookieVariantHeader);
      response.headers.erase(kCookieVariantHeader);
      rewriteSetCookie(response, variant);
    }
    if (response.has_header(kOmittedFieldHeader)) {
      const std::string field = response.get_header_value(kOmittedFieldHeader);
      response.headers.erase(kOmittedFieldHeader);
      omitField(response, field);
    }
    // Runs before the answer goes out, so a client that sees a change confirmed finds it already
    // saved. A failed save is only logged, and the answer is still delivered.
    if (options_.stateFile) {
      try {
        model_->saveIfChanged(*options_.stateFile);
      } catch (const std::exception &error) {
        logLine(std::string("cannot save state: ") + error.what());
      }
    }
  });
  // Paths only: queries may hold verification codes or payment tokens.
  server_->set_logger([](const httplib::Request &request, const httplib::Response &response) {
    logLine(request.method + " " + request.path + " -> " + std::to_string(response.status));
  });
}

// Describes the running instance with the values actually in use, including a port or admin token
// chosen at start. Paths are made absolute so that a reader with another working directory can
// open them.
Json DemoServer::readyDocument() const {
  Json nodes = Json::array();
  for (const auto &node : nodes_) nodes.push_back(Json{{"code", node.definition.code}, {"port", node.port}});
  return Json{{"port", port_},
              {"origin", origin_},
              {"admin_token", options_.adminToken},
              {"ca_file", std::filesystem::absolute(options_.caFile).string()},
              {"release_key_file", std::filesystem::absolute(release_->publicKeyFile()).string()},
              {"nodes", nodes}};
}

std::filesystem::path DemoServer::releaseKeyFile() const {
  // A CA file of "certs/ca.pem" gives "certs/release-signing-key.pem"; a bare file name has an
  // empty parent, which puts the key in the working directory.
  return options_.caFile.parent_path() / "release-signing-key.pem";
}

// Blocks the calling thread, accepting connections on the socket the constructor has already
// bound.
void DemoServer::run() { server_->listen_after_bind(); }

void DemoServer::stop() { server_->stop(); }

}  // namespace demo
