import QtQuick
import QtQuick.Controls.Material
import Quorix.App

// The window's one snack bar: a short message at the bottom, gone after a
// few seconds or when the next one comes.
Rectangle {
    id: bar
    objectName: "snack-bar"
    property alias text: message.text
    readonly property bool shown: opacity > 0

    function show(text) {
        message.text = text
        opacity = 1
        hideTimer.restart()
    }
    function hide() {
        hideTimer.stop()
        opacity = 0
    }

    anchors.horizontalCenter: parent.horizontalCenter
    anchors.bottom: parent.bottom
    anchors.bottomMargin: 24
    width: Math.min(parent.width - 32, Math.max(280, message.implicitWidth + 40))
    height: message.implicitHeight + 28
    radius: 10
    color: "#E2E2E9"
    opacity: 0
    visible: opacity > 0
    z: 1000
    Behavior on opacity { NumberAnimation { duration: 150 } }
    Accessible.role: Accessible.AlertMessage
    Accessible.name: message.text

    Label {
        id: message
        objectName: "snack-bar-text"
        anchors.fill: parent
        anchors.leftMargin: 20
        anchors.rightMargin: 20
        verticalAlignment: Text.AlignVCenter
        wrapMode: Text.Wrap
        color: "#1B1B21"
        font.pixelSize: 14
    }
    TapHandler { onTapped: bar.hide() }
    Timer {
        id: hideTimer
        interval: 4000
        onTriggered: bar.opacity = 0
    }
}
