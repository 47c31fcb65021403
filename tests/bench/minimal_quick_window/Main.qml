import QtQuick

Rectangle {
    color: "#0d111b"

    Text {
        anchors.centerIn: parent
        text: "Minimal Qt Quick window"
        color: "white"
        font.pixelSize: 24
    }
}
