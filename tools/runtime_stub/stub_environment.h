// Failure modes and timing knobs that tests select through the environment,
// so that the processes that drive the runtime can be exercised against the
// failures they must survive.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace quorix::runtime_stub {

struct StubEnvironment {
    // `run` ends by itself after this long, printing exitMessage and
    // returning exitCode.
    std::optional<std::chrono::milliseconds> exitAfter;
    std::string exitMessage = "runtime stub: exiting as requested";
    int exitCode = 1;
    // `check` reads its input and then never ends.
    bool checkHangs = false;
    // `check` rejects every document with this message.
    std::optional<std::string> checkFailMessage;
    // `check` rejects every document while this file exists, so a test can
    // break later starts of a tunnel that is up.
    std::optional<std::string> checkFailWhileFile;
    // The control API answers 401 whatever the secret.
    bool refuseSecret = false;
    // Every control API reply waits this long first.
    std::chrono::milliseconds replyDelay{0};
    // Replaces the URL-test groups' intervals.
    std::optional<std::chrono::milliseconds> urlTestInterval;
    // Time-out of one URL-test connection.
    std::chrono::milliseconds connectTimeout{3000};
    // `run` appends the control API secret it was given and the size of its
    // document to this file (a JSON line each), so a test can search
    // everything else for the secret and size what it sends.
    std::optional<std::string> runRecordFile;
};

// Reads the QUORIX_RUNTIME_STUB_* variables. A malformed number throws
// std::invalid_argument naming the variable.
StubEnvironment readStubEnvironment();

}  // namespace quorix::runtime_stub
