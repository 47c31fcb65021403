import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quorix.App

// The head of the subscriptions page: paid access, a running trial, a trial
// that can be activated, or no access; the remaining time counted down once
// a second while an end lies ahead, and the trial activation.
SectionCard {
    id: card
    property SessionController session

    // The countdown's reference time: set when the end changes and on every tick.
    property date now: new Date()
    // The end the countdown runs for (a date), or undefined.
    property var countdownEnd: undefined
    readonly property bool countdownRunning: countdown.running

    readonly property var overview: session ? session.devicesOverview : undefined
    readonly property var view: SubscriptionStatusModel.view(overview, session ? session.isActivatingTrial : false, now)

    objectName: "subscription-status"
    title: view.title
    iconName: "workspace_premium"

    function sameEnd(a, b) {
        if (a === undefined || b === undefined) return a === b
        return a.getTime() === b.getTime()
    }

    // Called on every change of the session: a new end restarts the
    // countdown, an unchanged one leaves it running.
    function synchronizeTimer() {
        const end = SubscriptionStatusModel.endTime(session ? session.devicesOverview : undefined)
        if (sameEnd(end, countdownEnd) && (countdown.running || end === undefined)) return
        countdown.stop()
        countdownEnd = end
        now = new Date()
        if (SubscriptionStatusModel.countdownNeeded(end, now)) countdown.start()
    }

    Component.onCompleted: synchronizeTimer()
    Connections {
        target: card.session
        function onChanged() { card.synchronizeTimer() }
    }

    Timer {
        id: countdown
        interval: 1000
        repeat: true
        onTriggered: {
            card.now = new Date()
            // The last tick shows zero, ends the countdown and asks the
            // service once what the account has now (the access may have
            // been renewed, or it ended).
            if (!SubscriptionStatusModel.countdownNeeded(card.countdownEnd, card.now)) {
                stop()
                if (card.session && !card.session.isBusy) card.session.reloadAsync()
            }
        }
    }

    ProgressBar {
        objectName: "subscription-activating"
        visible: card.view.progress
        indeterminate: true
        Layout.fillWidth: true
    }
    ColumnLayout {
        visible: card.view.lines.length > 0
        spacing: 4
        Layout.fillWidth: true
        Repeater {
            model: card.view.lines
            BodyText {
                required property string modelData
                required property int index
                objectName: "subscription-status-line-" + index
                text: modelData
                // The first line names the access; the others detail it.
                color: index === 0 ? AppTheme.onSurface : AppTheme.onSurfaceVariant
                Layout.fillWidth: true
            }
        }
    }
    AppButton {
        objectName: "subscription-activate-trial"
        visible: card.view.offerTrial
        kind: "filled"
        text: "Активировать бесплатно"
        iconName: "redeem"
        enabled: card.session && !card.session.isActivatingTrial
        onClicked: card.session.activateTrialAsync()
    }
    BodyText {
        objectName: "subscription-trial-message"
        visible: card.session && card.session.trialMessage !== undefined
        text: visible ? card.session.trialMessage : ""
        color: AppTheme.onSurface
        Layout.fillWidth: true
    }
}
