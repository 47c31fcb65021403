// The native VPN service as the application meets it, scripted by the test:
// a handler of "quorix/embedded_vpn" and "quorix/embedded_vpn_events" on a
// real messenger. It records every request, answers each method as told
// (success, an error code, not implemented, or held until the test answers)
// and sends state events when the test says so. On request it starts the
// runtime stand-in with each accepted configuration, so that the
// application's runtime client has a real control API to talk to.
#pragma once

#include "runtime_stub_harness.h"

#include "toolkit/binary_messenger.h"
#include "toolkit/event_channel.h"
#include "toolkit/method_channel.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QProcessEnvironment>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorix::testing {

class ScriptedVpnNative {
public:
    struct Answer {
        enum class Kind { success, error, notImplemented, hold } kind = Kind::success;
        std::string code;  // for error

        static Answer succeed() { return {Kind::success, {}}; }
        static Answer fail(std::string code) { return {Kind::error, std::move(code)}; }
        static Answer notImplemented() { return {Kind::notImplemented, {}}; }
        // Kept unanswered until release().
        static Answer hold() { return {Kind::hold, {}}; }
    };

    explicit ScriptedVpnNative(toolkit::BinaryMessenger& hostSide)
        : _methods(hostSide, "quorix/embedded_vpn"), _events(hostSide, "quorix/embedded_vpn_events") {
        _methods.setMethodCallHandler([this](const toolkit::MethodCall& call,
                                             std::unique_ptr<toolkit::MethodResult> result) {
            handle(call, std::move(result));
        });
        toolkit::StreamHandler handler;
        handler.onListen = [this](const toolkit::EncodableValue&, std::unique_ptr<toolkit::EventSink> sink)
            -> std::optional<toolkit::MethodError> {
            _sink = std::move(sink);
            _sink->success(nativeState);
            return std::nullopt;
        };
        handler.onCancel = [this](const toolkit::EncodableValue&) -> std::optional<toolkit::MethodError> {
            _sink.reset();
            return std::nullopt;
        };
        _events.setStreamHandler(std::move(handler));
    }

    // Sends one state event (and makes it the state getState answers).
    void send(const toolkit::EncodableValue& state) {
        if (const auto* text = state.getIf<std::string>()) nativeState = *text;
        if (_sink) _sink->success(state);
    }
    bool listening() const { return _sink != nullptr; }

    // The methods called so far, in order.
    std::vector<std::string> calls;
    // The configuration text of every "connect", in order.
    std::vector<std::string> configs;
    // What getState answers and what a new listener is sent first.
    toolkit::EncodableValue nativeState{std::string("disconnected")};
    // How each method is answered; a method not listed succeeds.
    std::map<std::string, Answer> answers;
    // Start the runtime stand-in with each accepted configuration.
    bool runRuntime = false;
    QProcessEnvironment runtimeEnvironment;

    int count(const std::string& method) const {
        int found = 0;
        for (const auto& call : calls) found += call == method ? 1 : 0;
        return found;
    }

    // Waits until `method` has been called `times` times in all.
    bool waitForCall(const std::string& method, int times = 1, int timeoutMs = 5000) {
        QDeadlineTimer deadline(timeoutMs);
        while (count(method) < times && !deadline.hasExpired()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
        }
        return count(method) >= times;
    }

    // Answers the oldest held call of `method`.
    void release(const std::string& method, const Answer& answer = Answer::succeed()) {
        for (auto it = _held.begin(); it != _held.end(); ++it) {
            if (it->first != method) continue;
            auto result = std::move(it->second);
            _held.erase(it);
            reply(*result, answer);
            return;
        }
        throw std::runtime_error("no held call of " + method);
    }

    runtime_stub_test::StubProcess* runtime() { return _runtime.get(); }
    void stopRuntime() { _runtime.reset(); }

private:
    void handle(const toolkit::MethodCall& call, std::unique_ptr<toolkit::MethodResult> result) {
        calls.push_back(call.method);
        if (call.method == "connect") {
            // Copied now: the channel wipes the call's texts once we return.
            std::string config;
            if (const auto* arguments = call.arguments.getIf<toolkit::EncodableMap>()) {
                const auto found = arguments->find("config");
                if (found != arguments->end()) {
                    if (const auto* text = found->second.getIf<std::string>()) config = *text;
                }
            }
            configs.push_back(config);
            const auto answer = answerFor(call.method);
            // Like the real service, an accepted connect is "connecting" at
            // once, before any event says so.
            if (answer.kind == Answer::Kind::success) nativeState = std::string("connecting");
            if (runRuntime && answer.kind == Answer::Kind::success) {
                _runtime = std::make_unique<runtime_stub_test::StubProcess>(
                    QStringLiteral("run"), QByteArray::fromStdString(config), runtimeEnvironment);
            }
        }
        if (call.method == "disconnect") _runtime.reset();
        if (call.method == "getState" && !answers.count("getState")) {
            result->success(nativeState);
            return;
        }
        const auto answer = answerFor(call.method);
        if (answer.kind == Answer::Kind::hold) {
            _held.emplace_back(call.method, std::move(result));
            return;
        }
        reply(*result, answer);
    }

    Answer answerFor(const std::string& method) const {
        const auto found = answers.find(method);
        return found == answers.end() ? Answer::succeed() : found->second;
    }

    static void reply(toolkit::MethodResult& result, const Answer& answer) {
        switch (answer.kind) {
        case Answer::Kind::success: result.success(); break;
        case Answer::Kind::error: result.error(answer.code, "refused by the test"); break;
        case Answer::Kind::notImplemented:
        case Answer::Kind::hold: result.notImplemented(); break;
        }
    }

    toolkit::MethodChannel _methods;
    toolkit::EventChannel _events;
    std::unique_ptr<toolkit::EventSink> _sink;
    std::vector<std::pair<std::string, std::unique_ptr<toolkit::MethodResult>>> _held;
    std::unique_ptr<runtime_stub_test::StubProcess> _runtime;
};

}  // namespace quorix::testing
