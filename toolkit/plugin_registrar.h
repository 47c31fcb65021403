// Where the host registers its plug-ins with the engine. A plug-in owns its
// channels and lives as long as the engine.
#pragma once

#include "binary_messenger.h"

#include <memory>
#include <vector>

namespace quorix::toolkit {

class Plugin {
public:
    virtual ~Plugin() = default;
};

class PluginRegistrar {
public:
    explicit PluginRegistrar(BinaryMessenger& messenger) : _messenger(messenger) {}
    ~PluginRegistrar() {
        // Newest first, so a plug-in never outlives one it was built on.
        while (!_plugins.empty()) _plugins.pop_back();
    }

    BinaryMessenger& messenger() { return _messenger; }
    void addPlugin(std::unique_ptr<Plugin> plugin) { _plugins.push_back(std::move(plugin)); }

private:
    BinaryMessenger& _messenger;
    std::vector<std::unique_ptr<Plugin>> _plugins;
};

}  // namespace quorix::toolkit
