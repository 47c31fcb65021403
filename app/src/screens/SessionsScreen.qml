import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quorix.App

// A full page over the home screen.
FullPage {
    id: screen
    property var home
    pageTitle: "Активные сессии"

    ResponsiveListView {
        objectName: "sessions-list"
        anchors.fill: parent
    }
}
