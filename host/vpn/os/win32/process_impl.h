// Private to the Windows layer: what Event and Process hold, so that other
// parts of the layer (the control pipe's wait) can wait on their handles.
#pragma once

#include "../process.h"
#include "unique_handle.h"

namespace quorix::vpn::os {

struct Event::Impl {
    win32::UniqueHandle event;
    HANDLE waitHandle() const { return event.get(); }
};

struct Process::Impl {
    win32::UniqueHandle process;
    win32::UniqueHandle mainThread;  // only for a child started suspended, until it is resumed
    DWORD id = 0;
    bool child = false;  // only our own children report exit codes
    HANDLE waitHandle() const { return process.get(); }
};

}  // namespace quorix::vpn::os
