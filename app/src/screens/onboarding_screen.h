// What the onboarding screen shows for the account's state: whether the
// free trial is offered and which steps are done, with their texts. The QML
// reads it through OnboardingModel.
#pragma once

#include "models_devices.h"

#include <QObject>
#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace onboarding_screen {

struct OnboardingState {
    bool trialOffer = false;
    bool accessDone = false;
    bool deviceDone = false;
};

OnboardingState onboardingState(const std::optional<VpnDevicesOverview>& overview, qsizetype deviceCount);
QString heading(bool trialOffer);
QString introText(bool trialOffer);

}  // namespace onboarding_screen

class OnboardingModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;

    // The session's devicesOverview (or undefined) and its devices' count.
    Q_INVOKABLE static bool trialOffer(const QVariant& overview);
    Q_INVOKABLE static bool accessDone(const QVariant& overview);
    Q_INVOKABLE static bool deviceDone(int deviceCount) { return deviceCount > 0; }
    Q_INVOKABLE static QString heading(bool trialOffer) { return onboarding_screen::heading(trialOffer); }
    Q_INVOKABLE static QString introText(bool trialOffer) { return onboarding_screen::introText(trialOffer); }
};
