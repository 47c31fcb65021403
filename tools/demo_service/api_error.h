#pragma once

#include <stdexcept>
#include <string>

namespace demo {

// A refusal the client is meant to understand: an HTTP status and the
// machine code sent as "detail" of the JSON error body.
class ApiError : public std::runtime_error {
 public:
  ApiError(int status, std::string code) : std::runtime_error(code), status_(status), code_(std::move(code)) {}
  int status() const { return status_; }
  const std::string &code() const { return code_; }

 private:
  int status_;
  std::string code_;
};

}  // namespace demo
