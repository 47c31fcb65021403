// The native side of the desktop channels: "quorix/desktop" answers the
// application's questions about the program's place on the desktop
// ("getLaunchAtStartup", "setLaunchAtStartup" {enabled}, "notify" {title,
// body}, "setKeepInBackground" {enabled}), and "quorix/desktop_events"
// pushes what the system tells the window ("resumed", "networkChanged",
// "trayDisconnect"). Qt-free: the Linux and the Windows windows share it and
// do the work behind `DesktopShell`. Everything here runs on the UI thread.
#pragma once

#include "newest_listener_stream.h"

#include "toolkit/binary_messenger.h"
#include "toolkit/method_channel.h"

#include <memory>
#include <string>
#include <string_view>

namespace quorix::host {

inline constexpr std::string_view kDesktopChannel = "quorix/desktop";
inline constexpr std::string_view kDesktopEventsChannel = "quorix/desktop_events";

// Events on "quorix/desktop_events".
inline constexpr std::string_view kResumedEvent = "resumed";
inline constexpr std::string_view kNetworkChangedEvent = "networkChanged";
inline constexpr std::string_view kTrayDisconnectEvent = "trayDisconnect";

// A notification's texts are the application's own short sentences; longer
// ones are refused rather than cut, in bytes of UTF-8.
inline constexpr std::size_t kMaxNotificationTitle = 256;
inline constexpr std::size_t kMaxNotificationBody = 1024;

// What the window does for the channel.
class DesktopShell {
public:
    virtual ~DesktopShell() = default;
    // Whether the program starts with the user's session; false also when
    // that cannot be read.
    virtual bool launchAtStartup() = 0;
    // False when the change could not be made.
    virtual bool setLaunchAtStartup(bool enabled) = 0;
    // Shows a desktop notification unless the window is in front and
    // active; whether it was shown.
    virtual bool showNotification(const std::string& title, const std::string& body) = 0;
    // While set, a VPN that leaves "connected" does not bring the window back.
    virtual void setKeepInBackground(bool keep) = 0;
};

class DesktopChannel {
public:
    // Registers both channels on `messenger`; `shell` outlives this object.
    DesktopChannel(toolkit::BinaryMessenger& messenger, DesktopShell& shell);
    ~DesktopChannel();
    DesktopChannel(const DesktopChannel&) = delete;
    DesktopChannel& operator=(const DesktopChannel&) = delete;

    // To the application when it listens; dropped otherwise (what the system
    // said is only news while someone listens).
    void sendEvent(std::string_view event);
    bool hasListener() const { return _events.hasListener(); }

private:
    void handleMethodCall(const toolkit::MethodCall& call, std::unique_ptr<toolkit::MethodResult> result);

    DesktopShell& _shell;
    toolkit::MethodChannel _methods;
    NewestListenerStream _events;
};

}  // namespace quorix::host
