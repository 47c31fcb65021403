import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quorix.App

// A full page over the home screen.
FullPage {
    id: screen
    property var home
    pageTitle: "Настройки VPN"

    ResponsiveListView {
        objectName: "vpn-settings-list"
        anchors.fill: parent
    }
}
