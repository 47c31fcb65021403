// Where an end-to-end test notes the secrets it handled, for the secret scan
// (tests/e2e/secret_scan.py) that searches everything the run left behind,
// CTest's log included. A fixture marks its test as one that handles
// secrets when it starts, so that a test whose fixtures ran and noted
// nothing is seen by the scan as a fault and not as a clean result. Outside the e2e label (no QUORIX_E2E_ARTIFACTS and
// QUORIX_E2E_TEST in the environment) nothing is written.
#pragma once

#include <nlohmann/json.hpp>

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>

namespace quorix::testing {

class SecretNotes {
public:
    SecretNotes() {
        const char* artifacts = std::getenv("QUORIX_E2E_ARTIFACTS");
        const char* test = std::getenv("QUORIX_E2E_TEST");
        if (artifacts == nullptr || test == nullptr || *artifacts == '\0' || *test == '\0') return;
        static std::atomic<int> fixtures{0};
        const std::filesystem::path folder = std::filesystem::path(artifacts) / "secrets";
        std::filesystem::create_directories(folder);
        _stem = folder / (std::string(test) + "-" + std::to_string(::getpid()) + "-" + std::to_string(++fixtures));
        std::ofstream(folder / (std::string(test) + ".ran")) << test << "\n";
    }

    void note(const std::string& kind, const std::string& value) {
        if (!_stem.empty() && !value.empty()) _values[kind].insert(value);
    }

    // Writes what was noted; the scan fails a fixture whose note stays missing.
    void save() const {
        if (_stem.empty() || _values.empty()) return;
        nlohmann::json record = nlohmann::json::object();
        for (const auto& [kind, values] : _values) record[kind] = values;
        std::ofstream(_stem.string() + ".json") << record.dump(1);
    }

private:
    std::filesystem::path _stem;
    std::map<std::string, std::set<std::string>> _values;
};

}  // namespace quorix::testing
