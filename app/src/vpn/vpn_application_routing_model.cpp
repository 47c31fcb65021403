#include "vpn_application_routing_model.h"

#include <QString>

namespace {

bool isAsciiLetter(QChar c) {
    const char16_t u = c.unicode();
    return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z');
}

bool isAsciiLetterDigitOrUnderscore(QChar c) {
    const char16_t u = c.unicode();
    return isAsciiLetter(c) || (u >= u'0' && u <= u'9') || u == u'_';
}

}  // namespace

// A plain scan instead of a regular expression: a "$" anchor would also
// accept a trailing line break, which must never pass as part of an id.
bool isValidAndroidPackageId(const QString& packageId) {
    int segments = 0;
    bool atSegmentStart = true;
    for (const QChar c : packageId) {
        if (atSegmentStart) {
            if (!isAsciiLetter(c)) {
                return false;
            }
            atSegmentStart = false;
            ++segments;
        } else if (c == u'.') {
            atSegmentStart = true;
        } else if (!isAsciiLetterDigitOrUnderscore(c)) {
            return false;
        }
    }
    return segments >= 2 && !atSegmentStart;
}
