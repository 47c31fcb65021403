// The screens' own rules as tables: the frame's destination, layout and
// card texts, the sign-in form's validation, and onboarding's offer.
#include "home_screen.h"
#include "login_screen.h"
#include "onboarding_screen.h"

#include <gtest/gtest.h>

namespace {

// The index is clamped first and the title is then looked up with the clamped value, which is the
// order the table follows.
TEST(HomeScreenRules, DestinationsLayoutAndTitles) {
    struct Case {
        int index;
        int clamped;
        const char* title;
    };
    // Indices outside 0 to 4 move to the nearer end: -1 becomes 0 and 7 becomes 4, so each takes
    // the title of that end.
    for (const Case& c : {Case{-1, 0, "Quorix Vezuzi Vizidu"}, Case{0, 0, "Quorix Vezuzi Vizidu"},
                          Case{1, 1, "Подписки"}, Case{2, 2, "Устройства"}, Case{3, 3, "Платежи"},
                          Case{4, 4, "Кабинет"}, Case{7, 4, "Кабинет"}}) {
        EXPECT_EQ(home_screen::clampInitialIndex(c.index), c.clamped) << c.index;
        EXPECT_EQ(home_screen::appBarTitle(c.clamped), QString::fromUtf8(c.title)) << c.index;
    }
    // The title lookup does not clamp by itself: 9 falls back to the title of destination 0,
    // whereas clamping first would have given the title of destination 4.
    EXPECT_EQ(home_screen::appBarTitle(9), QStringLiteral("Quorix Vezuzi Vizidu"));
    // The wide layout starts at exactly 760, and half a unit less is still narrow.
    EXPECT_TRUE(home_screen::isWideLayout(760));
    EXPECT_FALSE(home_screen::isWideLayout(759.5));
    // Both conditions are needed: the flag must be true and the number zero.
    EXPECT_TRUE(home_screen::shouldOpenSubscriptions(true, 0));
    EXPECT_FALSE(home_screen::shouldOpenSubscriptions(true, 1));
    EXPECT_FALSE(home_screen::shouldOpenSubscriptions(false, 3));
}

// The texts with an offered release are checked on the drawn card, with a
// manifest from the demo service.
TEST(HomeScreenRules, UpdateCardTexts) {
    // An absent version and an empty one both show as a dash, so the line never ends in a gap.
    EXPECT_EQ(home_screen::appUpdateStatusLine(std::nullopt, std::nullopt), QStringLiteral("Установлена версия —."));
    EXPECT_EQ(home_screen::appUpdateStatusLine(QString(), std::nullopt), QStringLiteral("Установлена версия —."));
    EXPECT_EQ(home_screen::appUpdateStatusLine(QStringLiteral("1.4.0"), std::nullopt),
              QStringLiteral("Установлена версия 1.4.0."));
    EXPECT_EQ(home_screen::accountCardText(std::nullopt), QStringLiteral("Нет данных"));
}

TEST(LoginFormRules, Validation) {
    using login_screen::emailError;
    using login_screen::passwordError;
    const QString badEmail = QStringLiteral("Введите корректный адрес почты");
    struct EmailCase {
        const char* email;
        bool valid;
    };
    // Outer whitespace is ignored, but a space inside is an error. There must be one @ with text
    // before it, and a dot after it with text on both sides: "a@bcd" and "a@b." both fail. Letters
    // outside Latin are accepted.
    for (const EmailCase& c : {EmailCase{"a@b.cd", true}, EmailCase{"  a@b.cd\t", true}, EmailCase{"a@bcd", false},
                               EmailCase{"a b@c.de", false}, EmailCase{"a@b.", false}, EmailCase{"@b.cd", false},
                               EmailCase{"a@@b.cd", false}, EmailCase{"", false}, EmailCase{"имя@почта.рф", true}}) {
        // An empty string means that there is no error, and the password and confirmation rules
        // below follow the same convention.
        EXPECT_EQ(emailError(QString::fromUtf8(c.email)), c.valid ? QString() : badEmail) << c.email;
    }
    struct PasswordCase {
        int length;
        bool registration;
        const char* error;
    };
    // The minimum of 8 applies to registration alone, so 7 characters still pass at sign-in. The
    // maximum of 128 applies to both modes. Length 0 gets its own message in either mode, ahead of
    // the minimum length one.
    for (const PasswordCase& c :
         {PasswordCase{0, false, "Введите пароль"}, PasswordCase{0, true, "Введите пароль"},
          PasswordCase{7, false, ""}, PasswordCase{7, true, "Минимальная длина — 8 символов"},
          PasswordCase{8, true, ""}, PasswordCase{128, false, ""}, PasswordCase{128, true, ""},
          PasswordCase{129, false, "Максимальная длина — 128 символов"},
          PasswordCase{129, true, "Максимальная длина — 128 символов"}}) {
        EXPECT_EQ(passwordError(QString(c.length, QLatin1Char('x')), c.registration), QString::fromUtf8(c.error))
            << c.length << " " << c.registration;
    }
    // Untrimmed, in UTF-16 units: spaces count, and so does each half of a pair.
    EXPECT_EQ(passwordError(QStringLiteral("   abcd "), true), QString());
    // Both strings sit exactly on the minimum: the one above is 3 spaces, 4 letters and 1 space,
    // and this one is 4 characters of 2 units each. Trimming, or counting whole characters, would
    // leave 4 and fail.
    EXPECT_EQ(passwordError(QString::fromUtf8("\xF0\x9F\x94\x92\xF0\x9F\x94\x92\xF0\x9F\x94\x92\xF0\x9F\x94\x92"), true),
              QString());
    // The comparison is exact, so a trailing space in either field counts as a mismatch.
    EXPECT_EQ(login_screen::confirmationError(QStringLiteral("abc "), QStringLiteral("abc")),
              QStringLiteral("Пароли не совпадают"));
    EXPECT_EQ(login_screen::confirmationError(QStringLiteral("abc"), QStringLiteral("abc")), QString());
}

TEST(OnboardingRules, TrialOfferAndSteps) {
    // Without an overview nothing is offered and access is not done. The device step depends on
    // the second argument instead, so a count of 1 completes it even while the overview is absent.
    EXPECT_FALSE(onboarding_screen::onboardingState(std::nullopt, 0).trialOffer);
    EXPECT_FALSE(onboarding_screen::onboardingState(std::nullopt, 0).accessDone);
    EXPECT_TRUE(onboarding_screen::onboardingState(std::nullopt, 1).deviceDone);
    EXPECT_EQ(onboarding_screen::heading(true), QStringLiteral("Попробуйте VPN бесплатно"));
    EXPECT_EQ(onboarding_screen::heading(false), QStringLiteral("Аккаунт готов"));
}

}  // namespace
