#pragma once

#include "faults.h"
#include "node_listeners.h"
#include "options.h"
#include "release_feed.h"
#include "request_log.h"
#include "routes.h"
#include "service_model.h"
#include "tls_material.h"

#include <httplib.h>

#include <memory>

namespace demo {

// The running service: TLS identity, node listeners, model, faults and the
// HTTPS server that ties them together.
class DemoServer {
 public:
  // Creates or loads the CA, binds the port and the node listeners, and loads
  // the state; throws std::exception with a message for the user.
  explicit DemoServer(Options options);
  ~DemoServer();

  int port() const { return port_; }
  const std::string &origin() const { return origin_; }
  const std::string &adminToken() const { return options_.adminToken; }
  bool createdCertificateAuthority() const { return createdCa_; }
  Json readyDocument() const;

  // Serves until stop() is called from another thread.
  void run();
  void stop();

 private:
  // The release signing key's public half, beside the CA file.
  std::filesystem::path releaseKeyFile() const;
  void installFaultHandling();
  void installHousekeeping();

  Options options_;
  CertifiedKey ca_;
  CertifiedKey serverCertificate_;
  bool createdCa_ = false;
  std::unique_ptr<httplib::SSLServer> server_;
  int port_ = 0;
  std::string origin_;
  std::unique_ptr<NodeListeners> nodeListeners_;
  std::vector<NodeEndpoint> nodes_;
  std::unique_ptr<ServiceModel> model_;
  FaultBoard faults_;
  RequestLog requests_;
  std::unique_ptr<ReleaseFeed> release_;
  std::unique_ptr<ServiceContext> context_;
};

}  // namespace demo
