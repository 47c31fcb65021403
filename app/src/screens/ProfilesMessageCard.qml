import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quorix.App

// A centred message with its icon and one tonal action (disabled when the
// action is not available).
SectionCard {
    id: card
    property string messageIconName
    property color iconColor: "#B9C6FF"
    property string message
    property color messageColor: AppTheme.onSurface
    property string actionText
    property string actionName
    property bool actionEnabled: true

    signal actionTriggered()

    Accessible.name: message

    Icon {
        name: card.messageIconName
        size: 32
        color: card.iconColor
        Layout.alignment: Qt.AlignHCenter
        Layout.topMargin: 6
    }
    BodyText {
        objectName: card.objectName !== "" ? card.objectName + "-text" : ""
        text: card.message
        color: card.messageColor
        horizontalAlignment: Text.AlignHCenter
        Layout.fillWidth: true
    }
    AppButton {
        objectName: card.actionName
        kind: "tonal"
        text: card.actionText
        iconName: "refresh"
        enabled: card.actionEnabled
        Layout.alignment: Qt.AlignHCenter
        Layout.bottomMargin: 4
        onClicked: card.actionTriggered()
    }
}
