import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quorix.App

// The installed version, an offered release with its notes, and the check
// and install actions.
SectionCard {
    id: card
    property AppUpdateController updates
    readonly property bool hasRelease: updates && updates.availableRelease !== undefined
    readonly property string notes: updates ? HomeScreenModel.appUpdateNotes(updates.availableRelease) : ""

    objectName: "app-update-card"
    title: "Обновления приложения"
    iconName: "system_update"

    BodyText {
        objectName: "app-update-status"
        text: card.updates ? HomeScreenModel.appUpdateStatusLine(card.updates.installedVersion, card.updates.availableRelease) : ""
        color: AppTheme.onSurface
        Layout.fillWidth: true
    }
    BodyText {
        objectName: "app-update-notes"
        visible: card.hasRelease && card.notes !== ""
        text: card.notes
        Layout.fillWidth: true
    }
    BodyText {
        objectName: "app-update-error"
        alert: true
        visible: card.updates && card.updates.errorMessage !== undefined
        text: visible ? card.updates.errorMessage : ""
        color: AppTheme.error
        Layout.fillWidth: true
    }
    Flow {
        spacing: 10
        Layout.fillWidth: true
        AppButton {
            objectName: "app-update-check"
            kind: "outlined"
            text: "Проверить обновления"
            iconName: "refresh"
            busy: card.updates && card.updates.isChecking
            busySize: 16
            enabled: card.updates && !card.updates.isChecking
            onClicked: card.updates.checkForUpdates()
        }
        AppButton {
            objectName: "app-update-install"
            visible: card.hasRelease
            kind: "filled"
            text: card.hasRelease ? HomeScreenModel.appUpdateInstallLabel(card.updates.installedBuildNumber, card.updates.availableRelease) : ""
            iconName: "download"
            busy: card.updates && card.updates.isInstalling
            enabled: card.updates && !card.updates.isInstalling
            onClicked: card.updates.installUpdate()
        }
    }
}
