import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quorix.App

// The fifth destination: the account, its profiles, application updates,
// the VPN settings, the sessions and the external client.
ResponsiveListView {
    id: page
    objectName: "cabinet-page"
    property var home

    AccountCard { user: page.home.session.user }
    ProfilesCard {
        session: page.home.session
        home: page.home
    }
    AppUpdateCard { updates: page.home.app.appUpdate }
    SectionCard {
        objectName: "vpn-settings-card"
        title: "Настройки VPN"
        iconName: "tune"
        trailingIconName: "chevron_right"
        tappable: true
        onTapped: page.home.openVpnSettings()
        BodyText {
            text: "TUN, маршрутизация, DNS, диагностика и статистика."
            Layout.fillWidth: true
        }
    }
    SectionCard {
        objectName: "sessions-card"
        title: "Безопасность"
        iconName: "security"
        trailingIconName: "chevron_right"
        tappable: true
        onTapped: page.home.openSessions()
        BodyText {
            text: "Проверьте активные входы и завершите лишние сессии."
            Layout.fillWidth: true
        }
    }
    SectionCard {
        objectName: "external-client-card"
        title: "Внешний клиент"
        iconName: "open_in_new"
        BodyText {
            text: "Остаётся доступным как диагностический запасной вариант и не является обязательным для встроенного подключения."
            Layout.fillWidth: true
        }
    }
}
