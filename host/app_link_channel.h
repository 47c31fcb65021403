// The native side of the verified-link channels: "quorix/app_links" answers
// "getInitialLink" with the link waiting for the application (once), and
// "quorix/app_link_events" pushes links handed over while the application
// listens. Qt-free: the Linux and the Windows windows share it. Everything
// here runs on the UI thread.
#pragma once

#include "newest_listener_stream.h"

#include "toolkit/binary_messenger.h"
#include "toolkit/method_channel.h"

#include <memory>
#include <string>
#include <string_view>

namespace quorix::host {

inline constexpr std::string_view kAppLinksChannel = "quorix/app_links";
inline constexpr std::string_view kAppLinkEventsChannel = "quorix/app_link_events";

class AppLinkChannel {
public:
    // Registers both channels on `messenger`. `initialLink` is the link the
    // program was started with (UTF-8, empty when none); it waits in
    // `pendingLink` until the application asks for it.
    AppLinkChannel(toolkit::BinaryMessenger& messenger, std::string initialLink);
    // Unregisters both channels; a listener gets nothing more.
    ~AppLinkChannel();
    AppLinkChannel(const AppLinkChannel&) = delete;
    AppLinkChannel& operator=(const AppLinkChannel&) = delete;

    // A link handed over by a second start of the program: sent as an event
    // when the application listens (the waiting link is left alone), else
    // kept as the waiting link, replacing an older one. Empty text, or text
    // that is not UTF-8, is no link and changes nothing. The link is not
    // checked further: the sender forwards verified links only, and the
    // application checks every link it gets.
    void deliverLink(std::string link);

    // The link not yet taken by the application; empty when none.
    const std::string& pendingLink() const { return _pendingLink; }
    // Whether the application currently listens for links.
    bool hasListener() const { return _events.hasListener(); }

private:
    void handleMethodCall(const toolkit::MethodCall& call, std::unique_ptr<toolkit::MethodResult> result);

    std::string _pendingLink;
    toolkit::MethodChannel _methods;
    // A waiting link is not pushed to a new listener: the application asks
    // for it with "getInitialLink" right after listening.
    NewestListenerStream _events;
};

// Whether `text` is well-formed UTF-8 (what every text on a channel must be).
bool IsUtf8(std::string_view text);

}  // namespace quorix::host
