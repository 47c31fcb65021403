import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quorix.App

// The third destination: the account's VPN devices.
ResponsiveListView {
    id: page
    objectName: "devices-page"
    property var home

    SectionCard {
        objectName: "devices-summary-card"
        title: "Устройства"
        iconName: "devices"
        trailingIconName: "chevron_right"
    }
}
