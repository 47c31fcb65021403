// The desktop's programs for links: whether one is registered for a scheme
// (on Linux the default handler of "x-scheme-handler/<scheme>" as xdg-mime
// reports it, on Windows the registry's URL protocol entry), and handing an
// address to it.
#pragma once

#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>

namespace quorix::host {

// Looks the handler up without blocking and calls `done` once, later, on
// the thread of `context`, with the answer; a failed look-up is false.
// Nothing is called when `context` goes first.
void findUrlSchemeHandler(const QString& scheme, QObject* context, std::function<void(bool registered)> done);

// Hands `url` to the desktop's program for it and calls `done` once, later,
// on the thread of `context`: true when it was handed on, false when the
// desktop could not (no browser, no handler). On Linux that is xdg-open's
// exit status; xdg-open names the address when it fails, so what it prints
// is dropped (payment addresses carry a token). A launcher still running
// after a few seconds is the handler itself at work (some browsers keep it
// waiting) and counts as opened. Nothing is called when `context` goes
// first.
void openWithDesktop(const QUrl& url, QObject* context, std::function<void(bool opened)> done);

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
