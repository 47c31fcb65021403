/*
 * Holds at most one link for the application and hands it over by whichever route comes first. A
 * link from the constructor or from deliverLink passes IsUtf8 before it is stored or sent.
 * deliverLink tries the event stream first and falls back to _pendingLink, which a
 * "getInitialLink" call then empties.
 */
#include "app_link_channel.h"

#include <cstdint>
#include <optional>

namespace quorix::host {

bool IsUtf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<std::uint8_t>(text[i]);
        std::size_t length = 0;
        std::uint32_t codePoint = 0;
        if (lead < 0x80) {
            ++i;
            continue;
        } else if ((lead & 0xE0) == 0xC0) {
            length = 2;
            codePoint = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3;
            codePoint = lead & 0x0F;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4;
            codePoint = lead & 0x07;
        } else {
            return false;
        }
        // A sequence cut off by the end of the text fails here, before the loop below could read
        // past it.
        if (text.size() - i < length) return false;
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<std::uint8_t>(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            // Each continuation byte adds six bits: C3 A9 starts as 0x03 and becomes 0xE9.
            codePoint = (codePoint << 6) | (next & 0x3F);
        }
        // Overlong forms, UTF-16 surrogates and values past U+10FFFF are
        // not UTF-8, whatever their bit pattern.
        static constexpr std::uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
        // C0 80 decodes to 0, below the two-byte minimum of 0x80, and ED A0 80 decodes to the
        // surrogate 0xD800; both are refused. The table is indexed by sequence length.
        if (codePoint < kSmallest[length] || codePoint > 0x10FFFF ||
            (codePoint >= 0xD800 && codePoint <= 0xDFFF)) {
            return false;
        }
        i += length;
    }
    return true;
}

AppLinkChannel::AppLinkChannel(toolkit::BinaryMessenger& messenger, std::string initialLink)
    : _methods(messenger, std::string(kAppLinksChannel)), _events(messenger, std::string(kAppLinkEventsChannel)) {
    if (IsUtf8(initialLink)) _pendingLink = std::move(initialLink);
    _methods.setMethodCallHandler(
        [this](const toolkit::MethodCall& call, std::unique_ptr<toolkit::MethodResult> result) {
            handleMethodCall(call, std::move(result));
        });
}

AppLinkChannel::~AppLinkChannel() = default;

void AppLinkChannel::deliverLink(std::string link) {
    if (link.empty() || !IsUtf8(link)) return;
    if (_events.send(link)) return;
    // Room for one: of several links handed over before the application
    // asks, the newest is the one that counts.
    _pendingLink = std::move(link);
}

void AppLinkChannel::handleMethodCall(const toolkit::MethodCall& call,
                                      std::unique_ptr<toolkit::MethodResult> result) {
    if (call.method != "getInitialLink") {
        result->notImplemented();
        return;
    }
    if (_pendingLink.empty()) {
        // No waiting link is a normal answer, a success without a value, not an error.
        result->success();
        return;
    }
    // Handed out once, so the application shows its notice only once.
    std::string link = std::move(_pendingLink);
    // A moved-from string has an unspecified value, so it is cleared explicitly; the next request
    // must find it empty.
    _pendingLink.clear();
    result->success(std::move(link));
}

}  // namespace quorix::host
