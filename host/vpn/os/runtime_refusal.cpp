/*
 * Maps each refusal reason to a fixed stage string; the views point at literals, so they never
 * dangle.
 */
#include "runtime_image.h"

namespace quorix::vpn::os {

std::string_view RuntimeRefusalStage(RuntimeRefusal refusal) {
    switch (refusal) {
    // Shares the next label, so the result alone cannot tell success from a missing file.
    case RuntimeRefusal::none:
    case RuntimeRefusal::missing: return "runtime_files_missing";
    case RuntimeRefusal::linkOnPath: return "runtime_path_link";
    case RuntimeRefusal::untrustedOwner: return "runtime_untrusted_owner";
    case RuntimeRefusal::writableByOthers: return "runtime_writable_by_others";
    case RuntimeRefusal::unreadable: return "runtime_unverifiable";
    }
    // Reached only by a value outside the enumerators, such as a bad cast.
    return "runtime_unverifiable";
}

}  // namespace quorix::vpn::os
