// What the elevated helper lets the runtime do. The runtime runs as root (or
// administrator) with a configuration that the unprivileged side wrote, so a
// configuration that asks it to write or read files, serve a web interface or
// listen beyond loopback would hand those rights to any local process that
// can reach the UI. The application never writes such settings; the helper
// refuses them before anything runs.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorix::vpn {

// The first forbidden setting of `config` as a safe-log stage name
// ("config_refused_log_output", ...), or nullopt when the runtime may run
// it. Text that is not a JSON object is refused as "config_refused_not_json".
// Every string read from the configuration is wiped before it is released.
std::optional<std::string_view> FindForbiddenRuntimeSetting(std::string_view config);

// Whether a "host:port" listen address is on loopback (127.0.0.0/8 or [::1]).
bool IsLoopbackListenAddress(std::string_view address);

}  // namespace quorix::vpn
