/*
 * Translates method calls from the application into calls on DesktopShell and forwards system
 * events the other way. handleMethodCall checks a call's arguments through boolField and textField
 * before it touches the shell, so a malformed call gets "bad_args" and changes nothing. Unknown
 * method names are answered as not implemented.
 */
#include "desktop_channel.h"

#include "app_link_channel.h"

#include <optional>

namespace quorix::host {
namespace {

// Null when the arguments are not a map. The field helpers accept that null, so such a call ends
// in "bad_args", while "getLaunchAtStartup" works without arguments.
const toolkit::EncodableMap* mapArgument(const toolkit::MethodCall& call) {
    return call.arguments.getIf<toolkit::EncodableMap>();
}

// An empty optional means the field is missing or not a boolean, which keeps it apart from a valid
// false. Callers must test the optional itself before reading its value.
std::optional<bool> boolField(const toolkit::EncodableMap* map, const char* key) {
    if (map == nullptr) return std::nullopt;
    const auto it = map->find(key);
    if (it == map->end()) return std::nullopt;
    const auto* value = it->second.getIf<bool>();
    if (value == nullptr) return std::nullopt;
    return *value;
}

// A text field that is UTF-8, not empty and at most `limit` bytes long.
const std::string* textField(const toolkit::EncodableMap* map, const char* key, std::size_t limit) {
    if (map == nullptr) return nullptr;
    const auto it = map->find(key);
    if (it == map->end()) return nullptr;
    const auto* text = it->second.getIf<std::string>();
    // The limit counts bytes and is inclusive: 128 Cyrillic letters at two bytes each make 256 and
    // just fit a title. The returned pointer refers into the call's arguments, so it must not
    // outlive them.
    if (text == nullptr || text->empty() || text->size() > limit || !IsUtf8(*text)) return nullptr;
    return text;
}

}  // namespace

DesktopChannel::DesktopChannel(toolkit::BinaryMessenger& messenger, DesktopShell& shell)
    : _shell(shell), _methods(messenger, std::string(kDesktopChannel)),
      _events(messenger, std::string(kDesktopEventsChannel)) {
    // The handler captures this, so the object has to stay at one address; the class is not
    // copyable for that to hold.
    _methods.setMethodCallHandler(
        [this](const toolkit::MethodCall& call, std::unique_ptr<toolkit::MethodResult> result) {
            handleMethodCall(call, std::move(result));
        });
}

DesktopChannel::~DesktopChannel() = default;

void DesktopChannel::sendEvent(std::string_view event) { _events.send(std::string(event)); }

void DesktopChannel::handleMethodCall(const toolkit::MethodCall& call,
                                      std::unique_ptr<toolkit::MethodResult> result) {
    const toolkit::EncodableMap* arguments = mapArgument(call);
    if (call.method == "getLaunchAtStartup") {
        result->success(_shell.launchAtStartup());
    } else if (call.method == "setLaunchAtStartup") {
        const auto enabled = boolField(arguments, "enabled");
        if (!enabled) {
            result->error("bad_args", "a boolean \"enabled\" is required");
            return;
        }
        // The answer is the choice as it is now, whether or not it changed.
        _shell.setLaunchAtStartup(*enabled);
        result->success(_shell.launchAtStartup());
    } else if (call.method == "notify") {
        const std::string* title = textField(arguments, "title", kMaxNotificationTitle);
        const std::string* body = textField(arguments, "body", kMaxNotificationBody);
        if (title == nullptr || body == nullptr) {
            result->error("bad_args", "\"title\" and \"body\" must be short UTF-8 texts");
            return;
        }
        // The shell's false is still a successful answer: it tells the application that nothing
        // was shown, and is not a channel error.
        result->success(_shell.showNotification(*title, *body));
    } else if (call.method == "setKeepInBackground") {
        const auto enabled = boolField(arguments, "enabled");
        if (!enabled) {
            result->error("bad_args", "a boolean \"enabled\" is required");
            return;
        }
        _shell.setKeepInBackground(*enabled);
        result->success();
    } else {
        result->notImplemented();
    }
}

}  // namespace quorix::host
