// Which texts count as application package ids for per-application routing.
#include "vpn_application_routing_model.h"

#include <QString>

#include <gtest/gtest.h>

namespace {

struct PackageIdCase {
    const char* id;
    bool valid;
};

class PackageId : public testing::TestWithParam<PackageIdCase> {};

TEST_P(PackageId, IsJudgedByTheWholeText) {
    EXPECT_EQ(isValidAndroidPackageId(QString::fromUtf8(GetParam().id)), GetParam().valid) << GetParam().id;
}

INSTANTIATE_TEST_SUITE_P(
    Ids, PackageId,
    testing::Values(PackageIdCase{"org.telegram.messenger", true}, PackageIdCase{"com.whatsapp", true},
                    PackageIdCase{"A.b_1.C9", true}, PackageIdCase{"a.b", true},
                    PackageIdCase{"single", false},        // one segment
                    PackageIdCase{"com.1bad", false},      // segment starting with a digit
                    PackageIdCase{"com._bad", false},      // segment starting with an underscore
                    PackageIdCase{"com..bad", false},      // empty segment
                    PackageIdCase{".com.bad", false}, PackageIdCase{"com.bad.", false},
                    PackageIdCase{" com.bad", false},      // blanks are the caller's to trim
                    PackageIdCase{"com.bad\n", false},     // no line break at the end either
                    PackageIdCase{"com.b-d", false}, PackageIdCase{"com.приложение", false},
                    PackageIdCase{"", false}));

}  // namespace
