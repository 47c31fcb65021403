// Sanitizer reports of the processes a test starts. A report in a child
// only reaches that child's output, which a test rarely reads and a child
// running as the helper or the runtime may not even have: so each child gets
// a sanitizer log of its own (ASAN_OPTIONS / UBSAN_OPTIONS log_path; the
// runtimes append the process id) and the test searches those files, or the
// output it captured itself, when the child has ended. Builds without
// sanitizers never write such files, so the searches find nothing there.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorix::testing {

// What the address, leak and undefined-behaviour sanitizers print when they
// find something.
inline constexpr std::string_view kSanitizerMarkers[] = {
    "ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:", "SUMMARY: AddressSanitizer",
    "SUMMARY: UndefinedBehaviorSanitizer",
};

// The first sanitizer report in `text`, from a few lines before its first
// marker, cut to a readable length; empty when there is none.
inline std::string SanitizerReportIn(std::string_view text) {
    std::size_t at = std::string_view::npos;
    for (const auto marker : kSanitizerMarkers) at = std::min(at, text.find(marker));
    if (at == std::string_view::npos) return {};
    std::size_t begin = at;
    for (int lines = 0; begin > 0 && lines < 3;) {
        if (text[--begin] == '\n') ++lines;
    }
    if (text[begin] == '\n') ++begin;
    constexpr std::size_t kExcerpt = 4000;
    std::string excerpt(text.substr(begin, kExcerpt));
    if (text.size() - begin > kExcerpt) excerpt += "\n[...]";
    return excerpt;
}

inline std::string FileText(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// `options` (a sanitizer options value, perhaps empty) with log_path set to
// `logPath`, keeping every other option already given.
inline std::string WithSanitizerLogPath(std::string_view options, const std::filesystem::path& logPath) {
    std::string merged;
    std::size_t start = 0;
    while (start <= options.size()) {
        const auto end = std::min(options.find(':', start), options.size());
        const auto option = options.substr(start, end - start);
        if (!option.empty() && !option.starts_with("log_path=")) merged.append(option).append(":");
        start = end + 1;
    }
    return merged + "log_path=" + logPath.string();
}

// The two variables (name, value) that send the sanitizer reports of a
// process started with them to `logPath`.<pid>, merged with this process's
// own settings.
inline std::vector<std::pair<std::string, std::string>> SanitizerLogEnvironment(const std::filesystem::path& logPath) {
    std::vector<std::pair<std::string, std::string>> variables;
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS"}) {
        const char* current = std::getenv(name);
        variables.emplace_back(name, WithSanitizerLogPath(current ? current : "", logPath));
    }
    return variables;
}

// The same as shell lines, for the launcher scripts that stand in for pkexec.
inline std::string SanitizerLogExports(const std::filesystem::path& logPath) {
    std::string lines;
    for (const auto& [name, value] : SanitizerLogEnvironment(logPath)) lines += "export " + name + "='" + value + "'\n";
    return lines;
}

// Reports in the sanitizer logs under `folder`, each headed by its file
// name; files listed in `seen` are passed over and the ones read are added,
// so that a later search only finds what is new.
inline std::string SanitizerReportsInFolder(const std::filesystem::path& folder,
                                            std::set<std::filesystem::path>* seen = nullptr) {
    std::string reports;
    std::error_code error;
    std::set<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        if (entry.is_regular_file(error)) files.insert(entry.path());
    }
    for (const auto& file : files) {
        if (seen != nullptr && !seen->insert(file).second) continue;
        // Only reports count: with print_suppressions on, a clean run writes
        // its table of suppressed leaks here too.
        const std::string excerpt = SanitizerReportIn(FileText(file));
        if (!excerpt.empty()) reports += "sanitizer report in " + file.string() + ":\n" + excerpt + "\n";
    }
    return reports;
}

#ifndef _WIN32
// While it lives, processes started by this one (and what they start in
// turn) write their sanitizer reports under `folder`, as `name`.<pid>. For
// children that a test does not start itself, such as the helper and the
// runtime that the session manager starts.
class ChildSanitizerLogs {
public:
    explicit ChildSanitizerLogs(std::filesystem::path folder, const std::string& name = "child")
        : _folder(std::move(folder)) {
        std::error_code ignored;
        std::filesystem::create_directories(_folder, ignored);
        for (const auto& [variable, value] : SanitizerLogEnvironment(_folder / name)) {
            const char* previous = std::getenv(variable.c_str());
            _previous.push_back({variable, previous != nullptr, previous ? previous : ""});
            ::setenv(variable.c_str(), value.c_str(), 1);
        }
    }
    ~ChildSanitizerLogs() {
        for (const auto& previous : _previous) {
            if (previous.set) {
                ::setenv(previous.name.c_str(), previous.value.c_str(), 1);
            } else {
                ::unsetenv(previous.name.c_str());
            }
        }
    }
    ChildSanitizerLogs(const ChildSanitizerLogs&) = delete;
    ChildSanitizerLogs& operator=(const ChildSanitizerLogs&) = delete;

    const std::filesystem::path& folder() const { return _folder; }
    // Reports written since the last call; empty when there are none.
    std::string newReports() { return SanitizerReportsInFolder(_folder, &_seen); }

private:
    struct Previous {
        std::string name;
        bool set;
        std::string value;
    };
    std::filesystem::path _folder;
    std::vector<Previous> _previous;
    std::set<std::filesystem::path> _seen;
};
#endif

}  // namespace quorix::testing
