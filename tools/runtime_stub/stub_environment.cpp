/*
 * Turns the process environment into one settings value. Small helpers read a variable as text,
 * number or switch, and readStubEnvironment lays the results over the defaults the struct
 * declares. An empty variable counts as unset throughout, so it leaves the default in place.
 */
#include "stub_environment.h"

#include <cstdlib>
#include <stdexcept>

namespace quorix::runtime_stub {

namespace {

std::optional<std::string> variable(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') {
        return std::nullopt;
    }
    // Copied because a later change to the environment may invalidate the pointer getenv returned.
    return std::string(value);
}

std::optional<long long> number(const char* name) {
    const auto text = variable(name);
    if (!text) {
        return std::nullopt;
    }
    long long value = 0;
    for (const char c : *text) {
        // The size test runs before the digit is added, so value * 10 cannot overflow: the largest
        // number accepted is 10'000'000'000'009. A sign, a space or a unit suffix is rejected as a
        // non-digit.
        if (c < '0' || c > '9' || value > 1'000'000'000'000LL) {
            throw std::invalid_argument(std::string(name) + " must be a non-negative decimal number");
        }
        value = value * 10 + (c - '0');
    }
    return value;
}

bool flag(const char* name) {
    const auto text = variable(name);
    return text && *text != "0" && *text != "false";
}

}  // namespace

StubEnvironment readStubEnvironment() {
    StubEnvironment env;
    if (const auto ms = number("QUORIX_RUNTIME_STUB_EXIT_AFTER_MS")) {
        env.exitAfter = std::chrono::milliseconds(*ms);
    }
    if (const auto message = variable("QUORIX_RUNTIME_STUB_EXIT_MESSAGE")) {
        env.exitMessage = *message;
    }
    if (const auto code = number("QUORIX_RUNTIME_STUB_EXIT_CODE")) {
        // Keeps the low eight bits, the part a POSIX parent sees: 256 becomes 0 and 300 becomes
        // 44.
        env.exitCode = static_cast<int>(*code & 0xFF);
    }
    env.checkHangs = flag("QUORIX_RUNTIME_STUB_CHECK_HANG");
    env.checkFailMessage = variable("QUORIX_RUNTIME_STUB_CHECK_FAIL");
    env.checkFailWhileFile = variable("QUORIX_RUNTIME_STUB_CHECK_FAIL_WHILE");
    env.refuseSecret = flag("QUORIX_RUNTIME_STUB_REFUSE_SECRET");
    if (const auto ms = number("QUORIX_RUNTIME_STUB_REPLY_DELAY_MS")) {
        env.replyDelay = std::chrono::milliseconds(*ms);
    }
    if (const auto ms = number("QUORIX_RUNTIME_STUB_URLTEST_INTERVAL_MS")) {
        // With a zero interval a group would be due again as soon as its round ended, and the
        // tester would never pause.
        if (*ms == 0) {
            throw std::invalid_argument("QUORIX_RUNTIME_STUB_URLTEST_INTERVAL_MS must be above 0");
        }
        env.urlTestInterval = std::chrono::milliseconds(*ms);
    }
    if (const auto ms = number("QUORIX_RUNTIME_STUB_CONNECT_TIMEOUT_MS")) {
        env.connectTimeout = std::chrono::milliseconds(*ms);
    }
    env.runRecordFile = variable("QUORIX_RUNTIME_STUB_RUN_RECORD");
    return env;
}

}  // namespace quorix::runtime_stub
