// Host side of the URL launcher (channel "plugins/url_launcher"): "launch"
// opens an address in the program the desktop has for it (the browser for
// https, Karing for its own addresses) and "canLaunch" tells whether such a
// program is registered. Both take {"url": text}. The application checks
// every address before it asks; the launcher checks again and opens nothing
// but https and karing addresses, whatever it is sent.
#pragma once

#include "toolkit/method_channel.h"
#include "toolkit/plugin_registrar.h"

#include <QObject>

#include <memory>

namespace quorix::host {

class UrlLauncherPlugin final : public toolkit::Plugin {
public:
    static constexpr const char* kChannelName = "plugins/url_launcher";

    explicit UrlLauncherPlugin(toolkit::BinaryMessenger& messenger);
    ~UrlLauncherPlugin() override;

    static void registerWith(toolkit::PluginRegistrar& registrar);

private:
    void handle(const toolkit::MethodCall& call, std::unique_ptr<toolkit::MethodResult> result);

    toolkit::MethodChannel _channel;
    // Receiver of the handler look-ups: answers stop when the plug-in goes.
    QObject _context;
};

}  // namespace quorix::host
