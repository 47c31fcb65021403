import QtQuick
import QtQuick.Controls.Material
import Quorix.App

// Running text of cards and screens: wraps, never clips. An `alert` (an
// error) is said by screen readers as soon as it shows.
Label {
    id: body
    property bool alert: false
    // Qt 6.4 makes every Label a plain text for screen readers whatever
    // role it is given, so an alert is an item of its own over the text.
    Accessible.ignored: alert
    wrapMode: Text.Wrap
    color: AppTheme.onSurfaceVariant
    font.pixelSize: 14
    lineHeight: 1.15

    Item {
        anchors.fill: parent
        visible: body.alert
        Accessible.role: Accessible.AlertMessage
        Accessible.name: body.text
    }
}
