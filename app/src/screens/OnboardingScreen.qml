import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quorix.App

// The first steps after a first sign-in: the free trial (or a tariff
// instead) and three steps, each leaving for its home destination.
Page {
    id: screen
    objectName: "onboarding-screen"
    property SessionController session

    // The chosen home destination: 0 dashboard, 1 subscriptions, 2 devices.
    signal completed(int destination)

    readonly property var overview: session ? session.devicesOverview : undefined
    readonly property bool trialOffer: OnboardingModel.trialOffer(overview)
    readonly property bool accessDone: OnboardingModel.accessDone(overview)
    readonly property bool deviceDone: session ? OnboardingModel.deviceDone(session.devices.length) : false

    background: Rectangle { color: AppTheme.background }
    Accessible.name: "Начало работы"

    header: ToolBar {
        height: 64
        Material.background: AppTheme.background
        Material.elevation: 0
        Label {
            anchors.fill: parent
            anchors.leftMargin: 20
            verticalAlignment: Text.AlignVCenter
            text: "Начало работы"
            font.pixelSize: 20
            font.weight: Font.DemiBold
            color: AppTheme.onSurface
        }
    }

    ResponsiveListView {
        objectName: "registration-onboarding"
        anchors.fill: parent
        maxContentWidthOverride: 720

        Label {
            objectName: "onboarding-heading"
            text: OnboardingModel.heading(screen.trialOffer)
            font.pixelSize: 26
            font.weight: Font.ExtraBold
            color: AppTheme.onSurface
            wrapMode: Text.Wrap
            Layout.fillWidth: true
            Layout.topMargin: 8
        }
        BodyText {
            objectName: "onboarding-text"
            text: OnboardingModel.introText(screen.trialOffer)
            font.pixelSize: 15
            Layout.fillWidth: true
            Layout.bottomMargin: 6
        }

        ColumnLayout {
            visible: screen.trialOffer
            spacing: 10
            Layout.fillWidth: true
            Layout.bottomMargin: 8
            AppButton {
                objectName: "activate-trial"
                kind: "filled"
                text: screen.session.isActivatingTrial ? "Подготавливаем профили…" : "Активировать бесплатно"
                iconName: "rocket_launch"
                busy: screen.session.isActivatingTrial
                enabled: !screen.session.isActivatingTrial
                Layout.fillWidth: true
                onClicked: screen.session.activateTrialAsync()
            }
            AppButton {
                objectName: "choose-plan-instead"
                kind: "outlined"
                text: "Выбрать тариф на месяц"
                enabled: !screen.session.isActivatingTrial
                Layout.fillWidth: true
                onClicked: screen.completed(1)
            }
            BodyText {
                objectName: "trial-message"
                visible: screen.session.trialMessage !== undefined
                text: visible ? screen.session.trialMessage : ""
                color: AppTheme.onSurface
                Layout.fillWidth: true
            }
        }

        OnboardingStepCard {
            objectName: "onboarding-step-1"
            number: 1
            stepTitle: "Выберите тариф"
            done: screen.accessDone
            text: done ? "Доступ уже активен." : "Откройте тарифы и выберите подходящий доступ."
            buttonText: "Перейти к тарифам"
            buttonKey: "onboarding-step-1-button"
            onActivated: screen.completed(1)
        }
        OnboardingStepCard {
            objectName: "onboarding-step-2"
            number: 2
            stepTitle: "Добавьте устройство"
            done: screen.deviceDone
            text: done ? "Устройство уже есть в кабинете." : "Создайте Android-устройство после активации доступа."
            buttonText: "Открыть устройства"
            buttonKey: "onboarding-step-2-button"
            onActivated: screen.completed(2)
        }
        OnboardingStepCard {
            objectName: "onboarding-step-3"
            number: 3
            stepTitle: "Подключите VPN"
            done: false
            text: "Вернитесь на Главную, привяжите устройство и нажмите «Подключить»."
            buttonText: "Перейти к VPN"
            buttonKey: "onboarding-step-3-button"
            onActivated: screen.completed(0)
        }
    }
}
