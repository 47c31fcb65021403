// The program entry's helper mode: "--vpn-helper PIPE PID" and nothing else.
#pragma once

#include "helper.h"

#include <string>
#include <vector>

namespace quorix::vpn {

// `arguments` are the entries after the program path. Runs the helper for
// a well-formed helper command line; returns 1 (writing nothing anywhere)
// for any other, including a malformed process id.
int RunHelperFromArguments(const std::vector<std::string>& arguments, const HelperOptions& options = {});

}  // namespace quorix::vpn
