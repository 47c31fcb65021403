/*
 * Moves length-prefixed frames over a byte stream, builds the pipe's name and sorts helper frames
 * by their text. Writer and reader both handle the four header bytes first and the payload second,
 * through loops that continue after partial transfers. A failure can leave a frame half moved, so
 * the next read would not start at a header.
 */
#include "pipe_protocol.h"

#include "os/control_pipe.h"
#include "os/random.h"
#include "secure_wipe.h"

#include <cerrno>
#include <span>

namespace quorix::vpn {

namespace {

bool TransferAll(os::ByteStream& pipe, std::span<const char> bytes, os::ErrorCode& error) {
    // One call may move fewer bytes than asked. An empty span succeeds without touching the pipe,
    // which is how a zero-length payload passes.
    while (!bytes.empty()) {
        const std::size_t moved = pipe.writeSome(bytes, error);
        if (moved == 0) return false;
        bytes = bytes.subspan(moved);
    }
    return true;
}

bool ReceiveAll(os::ByteStream& pipe, std::span<char> bytes, os::ErrorCode& error) {
    while (!bytes.empty()) {
        const std::size_t moved = pipe.readSome(bytes, error);
        if (moved == 0) return false;
        bytes = bytes.subspan(moved);
    }
    return true;
}

}  // namespace

std::string PipeLeafName(const std::array<std::uint8_t, 16>& randomBytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string name(kPipeNamePrefix);
    for (const auto byte : randomBytes) {
        // High half first: 0x0a becomes "0a", never a lone "a", so the name's length is fixed.
        name += kDigits[byte >> 4];
        name += kDigits[byte & 0x0f];
    }
    return name;
}

std::optional<std::string> MakePipeName(os::ErrorCode& error) {
    std::array<std::uint8_t, 16> bytes{};
    if (!os::FillSystemRandom(bytes)) {
        error = os::LastError();
        return std::nullopt;
    }
    return os::ControlPipeFullName(PipeLeafName(bytes), error);
}

bool WritePipeFrame(os::ByteStream& pipe, std::string_view payload, os::ErrorCode* error) {
    os::ErrorCode ignored = 0;
    os::ErrorCode& failure = error != nullptr ? *error : ignored;
    if (payload.size() > kMaxFramePayload) {
        failure = EMSGSIZE;
        return false;
    }
    const auto size = static_cast<std::uint32_t>(payload.size());
    // Lowest byte first: a size of 300 (0x12c) goes out as 2c 01 00 00.
    const char header[4] = {static_cast<char>(size & 0xff), static_cast<char>((size >> 8) & 0xff),
                            static_cast<char>((size >> 16) & 0xff), static_cast<char>((size >> 24) & 0xff)};
    return TransferAll(pipe, header, failure) && TransferAll(pipe, payload, failure);
}

bool ReadPipeFrame(os::ByteStream& pipe, std::string& payload, os::ErrorCode* error) {
    os::ErrorCode ignored = 0;
    os::ErrorCode& failure = error != nullptr ? *error : ignored;
    WipeText(payload);
    unsigned char header[4] = {};
    if (!ReceiveAll(pipe, std::span(reinterpret_cast<char*>(header), sizeof header), failure)) return false;
    // The top byte is widened to unsigned first, since 0x80 or more shifted by 24 does not fit a
    // signed int.
    const std::uint32_t size = header[0] | (header[1] << 8) | (header[2] << 16) | (std::uint32_t{header[3]} << 24);
    // Checked before the allocation below, so a bad header cannot demand up to 4 GiB.
    if (size > kMaxFramePayload) {
        failure = EMSGSIZE;
        return false;
    }
    payload.assign(size, '\0');
    if (!ReceiveAll(pipe, payload, failure)) {
        WipeText(payload);
        return false;
    }
    return true;
}

HelperReport ClassifyHelperFrame(std::string_view payload) {
    if (payload == kConnectedFrame) return HelperReport::connected;
    if (payload == kDisconnectedFrame) return HelperReport::disconnected;
    // Only the prefix has to match; whatever follows it is not examined here.
    if (payload.size() >= kErrorFramePrefix.size() && payload.starts_with(kErrorFramePrefix)) {
        return HelperReport::error;
    }
    return HelperReport::unrecognised;
}

}  // namespace quorix::vpn
