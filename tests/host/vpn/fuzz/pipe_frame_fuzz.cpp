// Feeds arbitrary bytes to the control pipe's frame reader, as what arrives
// on the pipe. The first input byte sets how many bytes each read returns at
// most (0: all that is left), so frames split across reads are covered; the
// rest is the stream. Frames are read until the reader fails. Checked against
// an independent reading of the same bytes: each frame is exactly the bytes
// its length names, a failure leaves the payload empty and gives the
// documented reason, a frame written back is the bytes it was read from, and
// the helper's reports are classified on the whole payload.
#include "host/vpn/pipe_protocol.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

using namespace quorix::vpn;

namespace {

// What the other end closing the pipe reports here.
constexpr os::ErrorCode kClosed = EPIPE;

class MemoryStream : public os::ByteStream {
public:
    MemoryStream(std::string_view input, std::size_t chunk) : _input(input), _chunk(chunk) {}

    std::size_t readSome(std::span<char> buffer, os::ErrorCode& error) override {
        if (buffer.empty()) std::abort();  // the reader never asks for nothing
        std::size_t count = std::min(buffer.size(), _input.size() - _position);
        if (_chunk != 0) count = std::min(count, _chunk);
        if (count == 0) {
            error = kClosed;
            return 0;
        }
        std::copy_n(_input.data() + _position, count, buffer.data());
        _position += count;
        return count;
    }

    std::size_t writeSome(std::span<const char> bytes, os::ErrorCode&) override {
        const std::size_t count = _chunk == 0 ? bytes.size() : std::min(bytes.size(), _chunk);
        _written.append(bytes.data(), count);
        return count;
    }

    std::size_t position() const { return _position; }
    const std::string& written() const { return _written; }

private:
    std::string_view _input;
    std::size_t _chunk;
    std::size_t _position = 0;
    std::string _written;
};

std::uint32_t lengthAt(std::string_view bytes) {
    const auto byte = [&](std::size_t i) { return std::uint32_t{static_cast<unsigned char>(bytes[i])}; };
    return byte(0) | byte(1) << 8 | byte(2) << 16 | byte(3) << 24;
}

void checkClassification(const std::string& payload) {
    const HelperReport report = ClassifyHelperFrame(payload);
    const HelperReport expected = payload == "CONNECTED"                      ? HelperReport::connected
                                  : payload == "DISCONNECTED"                 ? HelperReport::disconnected
                                  : std::string_view(payload).starts_with("ERROR:") ? HelperReport::error
                                                                              : HelperReport::unrecognised;
    if (report != expected) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t chunk = data[0] % 16;
    const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
    MemoryStream pipe(input, chunk);

    // Whatever the payload held before is replaced, never appended to.
    std::string payload = "left over from an earlier frame";
    std::size_t offset = 0;
    for (;;) {
        os::ErrorCode error = 0;
        const bool read = ReadPipeFrame(pipe, payload, &error);
        const std::string_view rest = input.substr(offset);
        if (!read) {
            if (!payload.empty()) std::abort();
            const bool tooLong = rest.size() >= 4 && lengthAt(rest) > kMaxFramePayload;
            if (error != (tooLong ? os::ErrorCode{EMSGSIZE} : kClosed)) std::abort();
            break;
        }
        if (rest.size() < 4) std::abort();
        const std::uint32_t length = lengthAt(rest);
        if (length > kMaxFramePayload || rest.size() - 4 < length) std::abort();
        if (payload != rest.substr(4, length)) std::abort();
        if (pipe.position() != offset + 4 + length) std::abort();
        checkClassification(payload);

        MemoryStream writer({}, chunk);
        if (!WritePipeFrame(writer, payload) || writer.written() != rest.substr(0, 4 + length)) std::abort();
        offset += 4 + length;
    }

    // A payload above the limit is refused and nothing is written.
    if (input.size() > kMaxFramePayload) {
        MemoryStream writer({}, chunk);
        os::ErrorCode error = 0;
        if (WritePipeFrame(writer, input, &error) || error != EMSGSIZE || !writer.written().empty()) std::abort();
    }
    return 0;
}
