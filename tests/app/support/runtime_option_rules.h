// The tunnel runtime's option rules for the documents this client builds,
// written down by us from what the runtime's option reader (sing-box 1.12,
// the same in 1.13 and 1.14) takes. It decodes strictly: a key its object
// type does not have, or a value of the wrong kind, refuses the whole
// document, and some values are checked again when the outbounds are built.
// Because every node shares one document, one such value keeps everybody
// from connecting, and the runtime stand-in the other tests run against
// accepts anything: this check is where a drift shows.
//
// The table lists, per object type, the keys the runtime accepts that this
// client may write (never more than the runtime has, and never the file
// paths the helper forbids), each with its value kind and, where the runtime
// knows only a few values, those values. It compares keys exactly in lower
// case, although the runtime would take any case: our builders write lower
// case only.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace quorix::testing {

// What in document the runtime would refuse, one readable line each
// ("outbounds[2].tls.utls.fingerprint: ..."); empty when it takes it.
std::vector<std::string> RuntimeOptionViolations(const nlohmann::json& document);

}  // namespace quorix::testing
