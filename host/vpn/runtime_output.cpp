/*
 * Gathers the runtime's output as text and turns such text into one fixed stage name. One reader
 * drains the pipe to its end, the other takes only what is waiting; both stop keeping text at the
 * same limit and return what they have when a read fails, without reporting the error. The
 * classifier works on text already collected and touches no pipe.
 */
#include "runtime_output.h"

#include "secure_wipe.h"

#include <algorithm>
#include <array>
#include <utility>

namespace quorix::vpn {

namespace {

// Order matters: the earlier rule wins when several match.
constexpr std::array<std::pair<std::string_view, std::string_view>, 17> kOutputRules{{
    {"decode config", "runtime_exit_config_decode"},
    {"parse config", "runtime_exit_config_decode"},
    {"read config", "runtime_exit_config_read"},
    {"open ", "runtime_exit_config_read"},
    {"no such file", "runtime_exit_config_read"},
    {"extension", "runtime_exit_config_format"},
    {"format", "runtime_exit_config_format"},
    {"invalid character", "runtime_exit_config_json"},
    {"json", "runtime_exit_config_json"},
    {"vizidu is denied", "runtime_exit_permission"},
    {"permission", "runtime_exit_permission"},
    {"wintun", "runtime_exit_wintun"},
    {"configure tun interface", "runtime_exit_tun_configure"},
    {"tun interface", "runtime_exit_tun_configure"},
    {"route", "runtime_exit_route"},
    {"dns", "runtime_exit_dns"},
    {"outbound", "runtime_exit_outbound"},
}};

}  // namespace

std::string ReadPipeToEnd(os::FileHandle& pipe) {
    std::string output;
    std::array<char, kRuntimeOutputReadChunk> chunk{};
    os::ErrorCode error = 0;
    for (;;) {
        const std::size_t got = pipe.readSome(chunk, error);
        if (got == 0) break;
        // Never underflows, as output cannot grow past the limit. With 65000 bytes held and 2048
        // read, 536 are kept; after that keep is 0 and the loop only drains.
        const std::size_t keep = std::min(got, kRuntimeOutputLimit - output.size());
        output.append(chunk.data(), keep);
    }
    WipeBytes(chunk);
    return output;
}

std::string ReadAvailableFromPipe(os::FileHandle& pipe) {
    std::string output;
    std::array<char, kRuntimeOutputReadChunk> chunk{};
    os::ErrorCode error = 0;
    while (output.size() < kRuntimeOutputLimit) {
        const auto waiting = pipe.bytesAvailable(error);
        if (!waiting || *waiting == 0) break;
        // Asking for no more than is waiting keeps the read from blocking; the other two bounds
        // protect the chunk and the limit.
        const std::size_t want = std::min({*waiting, chunk.size(), kRuntimeOutputLimit - output.size()});
        const std::size_t got = pipe.readSome(std::span(chunk.data(), want), error);
        if (got == 0) break;
        output.append(chunk.data(), got);
    }
    WipeBytes(chunk);
    return output;
}

std::string_view ClassifyRuntimeOutput(std::string_view output) {
    std::string lowered(output);
    ScopedWipe wipeCopy(lowered);
    // Only ASCII letters change, so the result does not depend on the locale.
    std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    // "Decode config: invalid character" yields runtime_exit_config_decode, since that rule comes
    // before the JSON ones.
    for (const auto& [needle, stage] : kOutputRules) {
        if (lowered.find(needle) != std::string::npos) return stage;
    }
    return "runtime_exit_unclassified";
}

}  // namespace quorix::vpn
