// Window tests run the UI thread's message loop themselves: these pump it
// until a condition holds, and drive the application's end of the channels
// the way the application does (calls, listen, events).
#pragma once

#include "host/vpn/command_line.h"
#include "host/win32/wide_text.h"
#include "toolkit/binary_messenger.h"
#include "toolkit/standard_codec.h"

#include <windows.h>

#include <shellapi.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quorix::host::win32::test {

// Dispatches every waiting message of this thread. False once WM_QUIT was
// taken (it is remembered in `quitSeen`).
inline bool DispatchWaitingMessages(bool* quitSeen = nullptr) {
    MSG message;
    while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (message.message == WM_QUIT) {
            if (quitSeen != nullptr) *quitSeen = true;
            return false;
        }
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
    return true;
}

// Runs the message loop until `done()` holds or `limit` has passed; also
// returns when `handle` (if given) is signalled. The limit only keeps a
// broken test from hanging; nothing is asserted about how long it took.
inline bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(20),
                      HANDLE handle = nullptr, bool* quitSeen = nullptr) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        DispatchWaitingMessages(quitSeen);
        if (done()) return true;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return done();
        // Wake for messages, the handle, or at least every 50 ms (the VPN
        // worker's states arrive as posted messages; files are polled).
        const DWORD wait = static_cast<DWORD>(std::min<long long>(left.count(), 50));
        ::MsgWaitForMultipleObjects(handle != nullptr ? 1 : 0, handle != nullptr ? &handle : nullptr, FALSE, wait,
                                    QS_ALLINPUT);
    }
}

// Lets the loop run a few turns, so that everything queued is delivered.
inline void PumpBriefly() {
    for (int i = 0; i < 5; ++i) {
        DispatchWaitingMessages();
        ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    }
    DispatchWaitingMessages();
}

// The application's side of the channels. It must not outlive the view
// whose messenger it uses by more than the view's destruction: its handlers
// stay registered until the messenger goes.
class AppSide {
public:
    explicit AppSide(toolkit::BinaryMessenger& messenger) : _messenger(messenger) {}

    // Calls a method and runs the message loop until the answer is there.
    toolkit::MethodReply call(const std::string& channel, const std::string& method,
                              const toolkit::EncodableValue& arguments = {}) {
        std::optional<toolkit::MethodReply> reply;
        _messenger.send(channel, toolkit::StandardCodec::encodeMethodCall({method, arguments}),
                        [&reply](const toolkit::Bytes& bytes) {
                            const auto decoded = toolkit::StandardCodec::decodeEnvelope(bytes);
                            reply = decoded.ok() ? decoded.value() : toolkit::MethodReply(toolkit::NotImplemented{});
                        });
        EXPECT_TRUE(PumpUntil([&reply] { return reply.has_value(); })) << method << " got no answer";
        return reply.value_or(toolkit::NotImplemented{});
    }

    // Starts listening on an event channel and collects its events.
    void listen(const std::string& channel) {
        _events[channel];
        _messenger.setMessageHandler(channel, [this, channel](const toolkit::Bytes& message, toolkit::BinaryReply) {
            const auto decoded = toolkit::StandardCodec::decodeEnvelope(message);
            ASSERT_TRUE(decoded.ok());
            const auto* value = std::get_if<toolkit::EncodableValue>(&decoded.value());
            ASSERT_NE(value, nullptr) << "no error events on " << channel;
            ASSERT_TRUE(value->holds<std::string>());
            _events[channel].push_back(*value->getIf<std::string>());
        });
        call(channel, "listen");
    }

    const std::vector<std::string>& events(const std::string& channel) { return _events[channel]; }

    // Runs the loop until `event` arrives on `channel` after the ones
    // already looked at.
    bool waitForEvent(const std::string& channel, const std::string& event,
                      std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        auto& seen = _seen[channel];
        const bool arrived = PumpUntil(
            [&] {
                const auto& all = _events[channel];
                return std::find(all.begin() + static_cast<std::ptrdiff_t>(std::min(seen, all.size())), all.end(),
                                 event) != all.end();
            },
            limit);
        if (arrived) {
            const auto& all = _events[channel];
            seen = static_cast<std::size_t>(
                       std::find(all.begin() + static_cast<std::ptrdiff_t>(seen), all.end(), event) - all.begin()) +
                   1;
        }
        return arrived;
    }

private:
    toolkit::BinaryMessenger& _messenger;
    std::map<std::string, std::vector<std::string>> _events;
    std::map<std::string, std::size_t> _seen;
};

inline bool IsSuccess(const toolkit::MethodReply& reply, const toolkit::EncodableValue& value = {}) {
    const auto* result = std::get_if<toolkit::EncodableValue>(&reply);
    return result != nullptr && *result == value;
}

// Whether the shell has the icon (window, id): only an existing icon can be
// modified, and a modification without flags changes nothing.
inline bool TrayIconExists(HWND owner, UINT id) {
    NOTIFYICONDATAW probe{};
    probe.cbSize = sizeof probe;
    probe.hWnd = owner;
    probe.uID = id;
    return ::Shell_NotifyIconW(NIM_MODIFY, &probe) != FALSE;
}

// A process of ours started with arguments (quoted as Windows splits them).
// Killed at the end of the test if it is still running.
class ChildProcess {
public:
    static std::unique_ptr<ChildProcess> Start(const std::filesystem::path& program,
                                               const std::vector<std::string>& arguments) {
        std::string commandLine = vpn::QuoteCommandLineArgument(program.string());
        for (const auto& argument : arguments) commandLine += ' ' + vpn::QuoteCommandLineArgument(argument);
        std::wstring wide = Utf8ToWide(commandLine);
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION info{};
        if (!::CreateProcessW(program.c_str(), wide.data(), nullptr, nullptr, FALSE, 0, nullptr,
                              program.parent_path().c_str(), &startup, &info)) {
            ADD_FAILURE() << "cannot start " << program.string() << ": " << ::GetLastError();
            return nullptr;
        }
        ::CloseHandle(info.hThread);
        return std::unique_ptr<ChildProcess>(new ChildProcess(info.hProcess, info.dwProcessId));
    }
    ~ChildProcess() {
        if (running()) ::TerminateProcess(_handle, 99);
        ::CloseHandle(_handle);
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    HANDLE handle() const { return _handle; }
    DWORD id() const { return _id; }
    bool running() const { return ::WaitForSingleObject(_handle, 0) == WAIT_TIMEOUT; }
    // Runs this thread's message loop (a window of ours may be the one the
    // child talks to) until the child has ended.
    bool waitForExit(std::chrono::milliseconds limit = std::chrono::seconds(30)) {
        return PumpUntil([this] { return !running(); }, limit, _handle);
    }
    DWORD exitCode() const {
        DWORD code = STILL_ACTIVE;
        ::GetExitCodeProcess(_handle, &code);
        return code;
    }

private:
    ChildProcess(HANDLE handle, DWORD id) : _handle(handle), _id(id) {}
    HANDLE _handle;
    DWORD _id;
};

}  // namespace quorix::host::win32::test
