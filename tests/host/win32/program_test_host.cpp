// The Windows program's entry as the tests start it: the real entry (mode,
// single instance, link hand-over, window, message loop) with the stand-in
// view, and a stand-in application on the other end of the channels that
// does what the application does with links: listen on
// "quorix/app_link_events", then ask "getInitialLink" (twice here, to see
// that the link is handed out once).
//
// What it sees goes, one line each, to the file named by the environment
// variable QUORIX_TEST_REPORT (nothing is written without it):
//   view-created              the main window made its view
//   initial-link TEXT|-       an answer of "getInitialLink" ("-": the empty value)
//   link-event TEXT           a link pushed while listening
#include "stand_in_view.h"

#include "host/app_link_channel.h"
#include "host/win32/ui_entry_win32.h"
#include "toolkit/standard_codec.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

using namespace quorix;
using host::win32::test::StandInView;

void Report(const std::string& line) {
    wchar_t path[MAX_PATH * 4];
    const DWORD length = ::GetEnvironmentVariableW(L"QUORIX_TEST_REPORT", path, MAX_PATH * 4);
    if (length == 0 || length >= MAX_PATH * 4) return;
    FILE* file = ::_wfopen(path, L"ab");
    if (file == nullptr) return;
    std::fprintf(file, "%s\n", line.c_str());
    std::fclose(file);
}

std::string TextOf(const toolkit::Bytes& reply) {
    const auto decoded = toolkit::StandardCodec::decodeEnvelope(reply);
    if (!decoded.ok()) return "(undecodable)";
    const auto* value = std::get_if<toolkit::EncodableValue>(&decoded.value());
    if (value == nullptr) return "(not a value)";
    if (value->isNull()) return "-";
    const auto* text = value->getIf<std::string>();
    return text != nullptr ? *text : "(not text)";
}

void AskForInitialLink(toolkit::BinaryMessenger& app, int timesLeft) {
    if (timesLeft == 0) return;
    app.send(std::string(host::kAppLinksChannel),
             toolkit::StandardCodec::encodeMethodCall({"getInitialLink", {}}),
             [&app, timesLeft](const toolkit::Bytes& reply) {
                 Report("initial-link " + TextOf(reply));
                 AskForInitialLink(app, timesLeft - 1);
             });
}

void StartStandInApplication(StandInView& view) {
    toolkit::BinaryMessenger& app = view.appMessenger();
    app.setMessageHandler(std::string(host::kAppLinkEventsChannel),
                          [](const toolkit::Bytes& event, toolkit::BinaryReply) { Report("link-event " + TextOf(event)); });
    app.send(std::string(host::kAppLinkEventsChannel), toolkit::StandardCodec::encodeMethodCall({"listen", {}}),
             [&app](const toolkit::Bytes&) { AskForInitialLink(app, 2); });
}

}  // namespace

int main() {
    host::win32::ProgramParts parts;
    parts.window.createViewController = [](int width, int height, const host::win32::StartData& startData)
        -> std::unique_ptr<host::win32::ViewController> {
        auto view = StandInView::Create(width, height, startData);
        if (!view) return nullptr;
        Report("view-created");
        StartStandInApplication(*view);
        return view;
    };
    return host::win32::RunWindowsProgram(std::move(parts));
}
