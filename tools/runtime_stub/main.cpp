// Development stand-in for the tunnel runtime. Accepts the same invocations
// ("check -c stdin", "run -c stdin") and serves the same control API, but
// never creates a network interface or carries traffic.

#include "control_api.h"
#include "proxy_state.h"
#include "stub_config.h"
#include "stub_environment.h"
#include "tcp_probe.h"
#include "url_tester.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <filesystem>
#include <iostream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#else
#include <sys/stat.h>
#endif

namespace {

using namespace quorix::runtime_stub;

// A signal handler can do very little portably, and writing a flag of this type is allowed. The
// handler therefore only sets it, and the loop in run() polls it and does the actual shutdown.
volatile std::sig_atomic_t gStopRequested = 0;

void requestStop(int) { gStopRequested = 1; }

constexpr const char* kHelp = R"(runtime_stub: development stand-in for the tunnel runtime (sing-box).
It is never shipped with the product. It NEVER creates a network interface
and carries no traffic: it checks configuration documents, serves the
Clash-compatible control API and runs URL tests against the node servers.
A real sing-box placed in the runtime folder replaces it without changes.

Usage:
  runtime_stub check -c stdin|FILE   check the document; exit 0 when accepted,
                                     else print "decode config: ..." and exit 1
  runtime_stub run -c stdin|FILE     check the document, then serve the control
                                     API of experimental.clash_api until
                                     terminated (SIGTERM/SIGINT end it with 0)
  runtime_stub --help                this text

Control API (on external_controller, "Authorization: Bearer <secret>"):
  GET /proxies, GET /proxies/<tag>, PUT /proxies/<selector> {"name": member},
  GET /connections (uploadTotal/downloadTotal count the bytes really
  exchanged with node servers during URL tests).
  URL-test groups time a TCP connect to each member's server:server_port
  once at start and then at their interval, and use the fastest member
  unless the current one is within the tolerance.

Environment (failure modes and knobs for tests):
  QUORIX_RUNTIME_STUB_EXIT_AFTER_MS=N      run: end by itself after N ms
  QUORIX_RUNTIME_STUB_EXIT_MESSAGE=TEXT    ...printing TEXT to stderr
                                           (default "runtime stub: exiting as requested")
  QUORIX_RUNTIME_STUB_EXIT_CODE=N          ...with exit code N (default 1)
  QUORIX_RUNTIME_STUB_CHECK_HANG=1         check: read the document, then never end
  QUORIX_RUNTIME_STUB_CHECK_FAIL=TEXT      check: reject every document, printing TEXT
  QUORIX_RUNTIME_STUB_CHECK_FAIL_WHILE=PATH  check: reject every document while PATH exists
  QUORIX_RUNTIME_STUB_REFUSE_SECRET=1      control API: answer 401 to every request
  QUORIX_RUNTIME_STUB_REPLY_DELAY_MS=N     control API: wait N ms before every reply
  QUORIX_RUNTIME_STUB_URLTEST_INTERVAL_MS=N  URL tests every N ms instead of each
                                           group's interval
  QUORIX_RUNTIME_STUB_CONNECT_TIMEOUT_MS=N time-out of one URL-test connect
                                           (default 3000)
  QUORIX_RUNTIME_STUB_RUN_RECORD=PATH      run: append {"secret": the control
                                           API secret, "size": the document's
                                           bytes} to PATH (owner-only), for tests
                                           that search logs for the secret
)";

// Exit code 2 keeps a wrong invocation apart from a refused document or a failed start, which give
// 1.
int usageError(const std::string& message) {
    std::cerr << "runtime_stub: " << message << "\nTry 'runtime_stub --help'.\n";
    return 2;
}

// Returns nothing only when a file cannot be opened. Empty input comes back as an empty string,
// which the JSON parser then rejects as a decode error.
std::optional<std::string> readDocument(const std::string& source) {
    if (source == "stdin") {
#ifdef _WIN32
        // In text mode Windows would turn CRLF into LF and treat Ctrl-Z as the end of input, so
        // the parser and the recorded size would not see the bytes that were sent.
        _setmode(_fileno(stdin), _O_BINARY);
#endif
        return std::string(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    }
    std::ifstream file(source, std::ios::binary);
    if (!file) {
        return std::nullopt;
    }
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// The document carries node credentials and the API secret; nothing of it
// should linger in memory once it has been read.
void wipe(std::string& text) {
    // Writing through a volatile pointer keeps the compiler from dropping the zeroing as dead
    // stores, since nothing reads the bytes afterwards.
    volatile char* bytes = text.data();
    for (std::size_t i = 0; i < text.size(); ++i) {
        bytes[i] = 0;
    }
    text.clear();
}

// One JSON line a run: {"secret": ..., "size": N}. The secret is Base64
// text, which needs no escaping.
void recordRun(const std::string& path, const std::string& secret, std::size_t documentSize) {
#ifndef _WIN32
    // With mask 077 a newly created file gets mode 0600; a file that already exists keeps its
    // mode. The mask belongs to the whole process, so run() calls this before it starts the
    // control API and the tester.
    const mode_t previous = ::umask(077);
#endif
    std::ofstream(path, std::ios::app) << "{\"secret\": \"" << secret << "\", \"size\": " << documentSize << "}\n";
#ifndef _WIN32
    ::umask(previous);
#endif
}

// The test knobs are tried before the parser, in a fixed order: hang, fixed message, fault file.
// Each path that returns wipes the document first, so keep that when adding another.
int check(std::string document, const StubEnvironment& env) {
    if (env.checkHangs) {
        wipe(document);
        for (;;) {
            std::this_thread::sleep_for(std::chrono::hours(1));
        }
    }
    if (env.checkFailMessage) {
        wipe(document);
        std::cerr << *env.checkFailMessage << '\n';
        return 1;
    }
    if (env.checkFailWhileFile && std::filesystem::exists(*env.checkFailWhileFile)) {
        wipe(document);
        std::cerr << "runtime stub: refusing while the fault file exists\n";
        return 1;
    }
    // The parsed configuration is thrown away: accepting a document means only that parsing did
    // not throw.
    try {
        parseStubConfig(document);
    } catch (const ConfigError& error) {
        wipe(document);
        std::cerr << error.what() << '\n';
        return 1;
    }
    wipe(document);
    return 0;
}

// Parses, wipes the document, builds the shared state, then starts the control API and the URL
// tester around it. Afterwards this thread only waits for a signal or for the requested exit time.
int run(std::string document, const StubEnvironment& env) {
    StubConfig config;
    try {
        config = parseStubConfig(document);
    } catch (const ConfigError& error) {
        wipe(document);
        std::cerr << error.what() << '\n';
        return 1;
    }
    // The size has to be taken before wipe(), which leaves the string empty.
    const std::size_t documentSize = document.size();
    wipe(document);
    if (env.runRecordFile) {
        recordRun(*env.runRecordFile, config.controlApi.secret, documentSize);
    }

    // Only the outbounds are moved out; config.controlApi is still read below. The state is
    // declared before the API and the tester that use it, so it is destroyed after both of them.
    ProxyState state(std::move(config.outbounds));
    std::optional<ControlApi> api;
    if (config.controlApi.enabled) {
        api.emplace(state, config.controlApi, env);
        // Binding is a step of its own, so that an address in use ends the run with code 1 before
        // any URL test has started.
        if (!api->bind()) {
            std::cerr << "start clash api: listen tcp: bind failed (address in use or not available)\n";
            return 1;
        }
        api->start();
    }
    UrlTester tester(state, UrlTesterOptions{env.urlTestInterval, env.connectTimeout});
    tester.start();

    std::signal(SIGINT, requestStop);
    std::signal(SIGTERM, requestStop);
    const auto started = std::chrono::steady_clock::now();
    // A stop request is noticed at the next poll, about 20 ms later at most. The exit delay is
    // measured on the steady clock, so setting the system time does not shift it; with a delay of
    // 50 ms the process ends at the first poll at or after 50 ms.
    while (gStopRequested == 0) {
        if (env.exitAfter && std::chrono::steady_clock::now() - started >= *env.exitAfter) {
            std::cerr << env.exitMessage << '\n';
            // _Exit runs no destructors and need not flush streams, so the message has to be out
            // before it.
            std::cerr.flush();
            // A runtime that dies does not tidy up; leave at once like one.
            std::_Exit(env.exitCode);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Both users of the state are stopped explicitly here, while the state is still alive.
    tester.stop();
    if (api) {
        api->stop();
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
#ifndef _WIN32
    // A node server that closes first must not kill us through SIGPIPE.
    std::signal(SIGPIPE, SIG_IGN);
#endif
    initSocketLayer();
    if (argc < 2) {
        return usageError("missing command");
    }
    const std::string command = argv[1];
    if (command == "--help" || command == "-h" || command == "help") {
        std::cout << kHelp;
        return 0;
    }
    if (command != "check" && command != "run") {
        return usageError("unknown command: " + command);
    }
    std::string source;
    for (int i = 2; i < argc; ++i) {
        const std::string argument = argv[i];
        // An option given last, without its value, fails the i + 1 test and is reported as an
        // unexpected argument. When -c is repeated, the last one wins.
        if ((argument == "-c" || argument == "--config") && i + 1 < argc) {
            source = argv[++i];
        } else if ((argument == "-D" || argument == "--directory") && i + 1 < argc) {
            ++i;  // the runtime's working directory; the stand-in writes nothing
        } else {
            return usageError("unexpected argument: " + argument);
        }
    }
    if (source.empty()) {
        return usageError("missing -c stdin|FILE");
    }

    StubEnvironment env;
    // The knobs are read before the document, so a malformed value ends with code 2 without
    // consuming stdin.
    try {
        env = readStubEnvironment();
    } catch (const std::invalid_argument& error) {
        return usageError(error.what());
    }
    auto document = readDocument(source);
    if (!document) {
        std::cerr << "read config: cannot read " << source << '\n';
        return 1;
    }
    // The document is moved because a copy left behind in main() would be out of reach of the
    // wipe() calls in check() and run().
    return command == "check" ? check(std::move(*document), env) : run(std::move(*document), env);
}
