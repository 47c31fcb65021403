// Whether the desktop has a program registered for links of a scheme: on
// Linux the default handler of "x-scheme-handler/<scheme>" as xdg-mime
// reports it, on Windows the registry's URL protocol entry.
#pragma once

#include <QObject>
#include <QString>

#include <functional>

namespace quorix::host {

// Looks the handler up without blocking and calls `done` once, later, on
// the thread of `context`, with the answer; a failed look-up is false.
// Nothing is called when `context` goes first.
void findUrlSchemeHandler(const QString& scheme, QObject* context, std::function<void(bool registered)> done);

// RFC 3986's scheme grammar: a letter, then letters, digits, "+", "-" or
// ".". Anything else is never looked up.
inline bool isUrlSchemeName(const QString& scheme) {
    const auto isLetter = [](QChar c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); };
    if (scheme.isEmpty() || !isLetter(scheme.front())) return false;
    for (const QChar c : scheme) {
        if (!isLetter(c) && !(c >= u'0' && c <= u'9') && c != u'+' && c != u'-' && c != u'.') return false;
    }
    return true;
}

}  // namespace quorix::host
