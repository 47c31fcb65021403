/*
 * Checks, trims, lower-cases, decodes and splits UTF-8 text. ASCII is handled byte by byte here,
 * and trimming and lower-casing convert to QString only when a non-ASCII byte makes Unicode rules
 * matter. percentDecode relies on isValidUtf8 when escapes produce non-ASCII bytes, and
 * commaSeparated trims its pieces through trimmedText, which wraps trimmedView. The functions
 * share no state; results go to the return value or to a string the caller supplies.
 */
#include "embedded_vpn_config_text.h"

#include <QString>

#include <cstdint>
#include <cstring>

namespace embedded_vpn_config {

namespace {

bool isAsciiSpace(unsigned char c) {
    // The range covers codes 9 to 13: tab, line feed, vertical tab, form feed and carriage return.
    return c == ' ' || (c >= '\t' && c <= '\r');
}

std::string toUtf8(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    // Passing the size keeps any NUL bytes inside the text.
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

QString fromUtf8(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

bool isValidUtf8(std::string_view text) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t size = text.size();
    std::size_t i = 0;
    while (i < size) {
        // Links are almost all ASCII: skip it eight bytes at a time.
        if (size - i >= 8) {
            std::uint64_t word = 0;
            // memcpy reads the word without needing aligned input. The mask tests the top bit of
            // each byte, so byte order does not matter.
            std::memcpy(&word, bytes + i, sizeof word);
            if ((word & 0x8080808080808080u) == 0) {
                i += 8;
                continue;
            }
        }
        const unsigned char lead = bytes[i];
        if (lead < 0x80) {
            ++i;
            continue;
        }
        std::size_t length = 0;
        std::uint32_t codePoint = 0;
        std::uint32_t minimum = 0;
        // 0xC0 and 0xC1 could only start overlong forms, and leads above 0xF4 only code points
        // past U+10FFFF. These and stray continuation bytes end in the last branch.
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            codePoint = lead & 0x1Fu;
            minimum = 0x80;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            codePoint = lead & 0x0Fu;
            minimum = 0x800;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            codePoint = lead & 0x07u;
            minimum = 0x10000;
        } else {
            return false;
        }
        // Keeps the loop below from reading past the end when the last sequence is cut short.
        if (size - i < length) {
            return false;
        }
        for (std::size_t k = 1; k < length; ++k) {
            const unsigned char next = bytes[i + k];
            if ((next & 0xC0u) != 0x80u) {
                return false;
            }
            // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
            codePoint = (codePoint << 6) | (next & 0x3Fu);
        }
        // The lead byte alone cannot rule these out: E0 80 80 gives 0, below its minimum 0x800,
        // and ED A0 80 gives the surrogate 0xD800.
        if (codePoint < minimum || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) {
            return false;
        }
        i += length;
    }
    return true;
}

// The result may point into either argument, so both text and storage must outlive it and stay
// unchanged while it is used.
std::string_view trimmedView(std::string_view text, std::string& storage) {
    // Nearly every text is already trimmed or has only ASCII blanks around it;
    // only a non-ASCII edge needs Qt's Unicode notion of white space.
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && isAsciiSpace(static_cast<unsigned char>(text[begin]))) {
        ++begin;
    }
    while (end > begin && isAsciiSpace(static_cast<unsigned char>(text[end - 1]))) {
        --end;
    }
    const std::string_view inner = text.substr(begin, end - begin);
    if (inner.empty() || (static_cast<unsigned char>(inner.front()) < 0x80 && static_cast<unsigned char>(inner.back()) < 0x80)) {
        return inner;
    }
    storage = toUtf8(fromUtf8(inner).trimmed());
    return storage;
}

std::string trimmedText(std::string_view text) {
    std::string storage;
    const std::string_view trimmed = trimmedView(text, storage);
    // Equal pointers mean the result already lives in storage and can be moved out; otherwise it
    // views the caller's text and must be copied.
    return trimmed.data() == storage.data() ? std::move(storage) : std::string(trimmed);
}

std::string lowerText(std::string_view text) {
    std::string lowered(text);
    for (char& c : lowered) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            // Starts again from the untouched text, dropping the partly lowered copy, so Qt's
            // rules apply to the whole of it.
            return toUtf8(fromUtf8(text).toLower());
        }
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return lowered;
}

// Overwrites decoded, which may hold a partial result when false is returned.
bool percentDecode(std::string_view text, bool formDecoding, std::string& decoded) {
    const auto isEscape = [formDecoding](char c) { return c == '%' || (formDecoding && c == '+'); };
    std::size_t plainLength = 0;
    while (plainLength < text.size() && !isEscape(text[plainLength])) {
        ++plainLength;
    }
    decoded.assign(text.substr(0, plainLength));
    if (plainLength == text.size()) {
        return true;
    }
    bool escapedNonAscii = false;
    for (std::size_t i = plainLength; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%') {
            // The length test comes before either digit is read, and a bad first digit skips the
            // second, so "%" or "%4" at the end fails without reading past the text.
            const int high = text.size() - i >= 3 ? hexDigitValue(text[i + 1]) : -1;
            const int low = high >= 0 ? hexDigitValue(text[i + 2]) : -1;
            if (low < 0) {
                return false;
            }
            const auto byte = static_cast<unsigned char>(high * 16 + low);
            // The UTF-8 check waits until the end because one character may span several escapes,
            // as in "%D0%96".
            escapedNonAscii = escapedNonAscii || byte >= 0x80;
            decoded.push_back(static_cast<char>(byte));
            i += 2;
        } else {
            // "%" was handled above, so isEscape is true here just for "+" in form decoding.
            decoded.push_back(isEscape(c) ? ' ' : c);
        }
    }
    return !escapedNonAscii || isValidUtf8(decoded);
}

int hexDigitValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

std::vector<std::string> commaSeparated(std::string_view text) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    // With "<=" the piece after the last comma is visited even when empty. When no comma is left,
    // start becomes size + 1 and the loop ends: "h2, http/1.1" has 12 characters, so start goes 0,
    // 3, 13.
    while (start <= text.size()) {
        std::size_t comma = text.find(',', start);
        if (comma == std::string_view::npos) {
            comma = text.size();
        }
        std::string piece = trimmedText(text.substr(start, comma - start));
        if (!piece.empty()) {
            pieces.push_back(std::move(piece));
        }
        start = comma + 1;
    }
    return pieces;
}


}  // namespace embedded_vpn_config
