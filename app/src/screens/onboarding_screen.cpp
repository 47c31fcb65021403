/*
 * Derives the onboarding steps and texts from the account overview and the device count.
 */
#include "onboarding_screen.h"

namespace onboarding_screen {

// Without an overview, both the trial offer and the access step stay false. Paid access rules out
// the trial, so the two are never true together.
OnboardingState onboardingState(const std::optional<VpnDevicesOverview>& overview, qsizetype deviceCount) {
    OnboardingState state;
    state.trialOffer = overview && overview->trialAvailable() && !overview->hasPaidVizidu();
    state.accessDone = overview && overview->hasPaidVizidu();
    state.deviceDone = deviceCount > 0;
    return state;
}

QString heading(bool trialOffer) {
    return trialOffer ? QStringLiteral("Попробуйте VPN бесплатно") : QStringLiteral("Аккаунт готов");
}

QString introText(bool trialOffer) {
    return trialOffer ? QStringLiteral("Пробный доступ на 24 часа, 1 устройство.")
                      : QStringLiteral("Осталось выбрать доступ, подготовить Android-устройство и включить VPN.");
}

}  // namespace onboarding_screen

// The zero count is a filler: it affects only deviceDone, which is not read here.
bool OnboardingModel::trialOffer(const QVariant& overview) {
    return onboarding_screen::onboardingState(devicesOverviewFrom(overview), 0).trialOffer;
}

bool OnboardingModel::accessDone(const QVariant& overview) {
    return onboarding_screen::onboardingState(devicesOverviewFrom(overview), 0).accessDone;
}
