// The entry of every GoogleTest suite. GoogleTest exits 0 when a test skips
// itself, so a suite that skipped a check would pass for CTest; here a run
// with skips and no failure exits with kSkippedExitCode, which CTest is told
// means "skipped" (cmake/QuorixTesting.cmake), and a failure still exits 1.
#include <gtest/gtest.h>

#include <cstdio>

namespace {
constexpr int kSkippedExitCode = 77;
}

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (RUN_ALL_TESTS() != 0) return 1;
    const auto& run = *::testing::UnitTest::GetInstance();
    if (run.skipped_test_count() > 0) {
        std::printf("%d test(s) skipped; the suite counts as skipped\n", run.skipped_test_count());
        return kSkippedExitCode;
    }
    return 0;
}
