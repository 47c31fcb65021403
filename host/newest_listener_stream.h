// An event channel with one listener, the newest: a listen replaces the
// listener before it, a cancel leaves none. Events sent while nobody
// listens are dropped. Qt-free; what the host's own streams share.
#pragma once

#include "toolkit/binary_messenger.h"
#include "toolkit/event_channel.h"

#include <memory>
#include <string>

namespace quorix::host {

class NewestListenerStream {
public:
    // Registers the channel `name` on `messenger`.
    NewestListenerStream(toolkit::BinaryMessenger& messenger, std::string name);
    NewestListenerStream(const NewestListenerStream&) = delete;
    NewestListenerStream& operator=(const NewestListenerStream&) = delete;

    bool hasListener() const { return _listener && _listener->isActive(); }
    // To the listener; false when there is none.
    bool send(const toolkit::EncodableValue& event);

private:
    std::unique_ptr<toolkit::EventSink> _listener;
    toolkit::EventChannel _events;
};

}  // namespace quorix::host
