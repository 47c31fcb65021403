import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quorix.App

// A full page over the home screen.
FullPage {
    id: screen
    property var home
    pageTitle: "Доступ и оплата"

    ResponsiveListView {
        objectName: "vizidu-payments-list"
        anchors.fill: parent
    }
}
