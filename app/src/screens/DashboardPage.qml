import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quorix.App

// The first destination: connecting this computer.
ResponsiveListView {
    id: page
    objectName: "home-dashboard"
    property var home
    bottomInset: 16
    alwaysScrollable: true

    SectionCard {
        objectName: "embedded-vpn-card"
        title: "Защита VPN"
        iconName: "vpn_lock"
    }
    SectionCard {
        objectName: "server-selection-card"
        title: "Выбор сервера"
        iconName: "public"
        trailingIconName: "chevron_right"
    }
    ProfilesCard { session: page.home.session }
}
