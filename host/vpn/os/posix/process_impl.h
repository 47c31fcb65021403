// Private to the POSIX layer: what Event and Process hold, so that other
// parts of the layer (the control pipe's wait) can poll on them.
#pragma once

#include "../process.h"
#include "unique_fd.h"

#include <sys/types.h>

namespace quorix::vpn::os {

struct Event::Impl {
    posix::UniqueFd fd;
    int waitFd() const { return fd.get(); }
};

struct Process::Impl {
    pid_t pid = 0;
    posix::UniqueFd pidfd;
    bool child = false;  // only our own children can be reaped and report exit codes
    posix::UniqueFd resumeGate;  // write end; the suspended child waits for one byte
    posix::UniqueFd execReport;  // read end; errno of a failed exec, or end of data once exec succeeded
    int waitFd() const { return pidfd.get(); }
};

class RuntimeImage;
// The open descriptor of a checked runtime program, to start it from.
int RuntimeImageDescriptor(const RuntimeImage& image);

}  // namespace quorix::vpn::os
