// The control pipe's framing and vocabulary, shared by the UI process and
// the helper. A frame is a 4-byte little-endian payload length followed by
// that many payload bytes; the payload is at most 2 MiB.
#pragma once

#include "os/byte_stream.h"
#include "os/error.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorix::vpn {

inline constexpr std::string_view kPipeNamePrefix = "quorix-vpn-";
// The largest configuration the runtime is handed; bigger ones are refused.
inline constexpr std::size_t kMaxFramePayload = 2'097'152;

inline constexpr std::string_view kStopFrame = "STOP";
inline constexpr std::string_view kConnectedFrame = "CONNECTED";
inline constexpr std::string_view kDisconnectedFrame = "DISCONNECTED";
inline constexpr std::string_view kErrorFramePrefix = "ERROR:";

// Session error codes of the VPN service (helper frames and channel replies).
namespace vpn_error {
inline constexpr std::string_view kInvalidConfig = "invalid_config";
inline constexpr std::string_view kRuntimeMissing = "runtime_missing";
inline constexpr std::string_view kRuntimeExited = "runtime_exited";
inline constexpr std::string_view kRuntimeIoError = "runtime_io_error";
inline constexpr std::string_view kOperationInProgress = "operation_in_progress";
}  // namespace vpn_error

// "quorix-vpn-" followed by the bytes as 32 lower-case hex digits.
std::string PipeLeafName(const std::array<std::uint8_t, 16>& randomBytes);

// A fresh full pipe name from 16 bytes of the system's secure random
// source; nullopt when randomness or the pipe's private folder is missing.
std::optional<std::string> MakePipeName(os::ErrorCode& error);

// Writes the length and the payload; refuses (writing nothing) a payload
// above the limit. False when any transfer fails or moves zero bytes.
bool WritePipeFrame(os::ByteStream& pipe, std::string_view payload, os::ErrorCode* error = nullptr);

// Reads one whole frame into `payload` (zero-filled first, then exactly the
// frame's bytes). A length above the limit, a short read or a failed call is
// a failure; what was read is then wiped and `payload` left empty.
bool ReadPipeFrame(os::ByteStream& pipe, std::string& payload, os::ErrorCode* error = nullptr);

// How the UI side reads a helper frame: matched on the whole payload.
enum class HelperReport { connected, disconnected, error, unrecognised };
HelperReport ClassifyHelperFrame(std::string_view payload);

}  // namespace quorix::vpn
