// What the elevated helper lets the runtime run. The runtime runs as root (or
// administrator) with a configuration that the unprivileged side wrote, and
// it acts on many settings the application never writes: files to write or
// serve, web interfaces to download, listeners for every local user. So the
// helper takes only documents of exactly the application's shape
// (runtime_config_shape.h), read the way the runtime reads them: its JSON
// reader matches keys without regard to letter case and keeps the last of
// duplicate keys, so a key that differs from an allowed one only in case,
// and any key written twice, is refused before anything runs.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorix::vpn {

// Why `config` may not run, as a safe-log stage name
// ("config_refused_unknown_setting", ...), or nullopt when the runtime may
// run it. Text that is not a JSON object is refused as
// "config_refused_not_json". Every string read from the configuration is
// wiped before it is released.
std::optional<std::string_view> FindForbiddenRuntimeSetting(std::string_view config);

// Whether a "host:port" listen address is on loopback (127.0.0.0/8 or [::1]).
bool IsLoopbackListenAddress(std::string_view address);

}  // namespace quorix::vpn
