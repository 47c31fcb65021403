import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quorix.App

// One access profile: its status, device, platform and server, and what to
// do when it is not ready.
ColumnLayout {
    id: card
    property var profile
    property string groupTitle
    property string groupPlatform
    readonly property string view: PresentationFormatters.profileStatusView(profile.status, profile.usable)
    readonly property bool good: PresentationFormatters.isGoodVpnProfileStatus(view)
    readonly property string statusLabel: PresentationFormatters.vpnProfileStatusLabel(view)
    readonly property string hint: PresentationFormatters.vpnProfileStatusHint(view)
    readonly property color statusColor: good ? AppTheme.primary : AppTheme.error

    objectName: "profile-" + profile.id
    spacing: 4
    Layout.fillWidth: true
    Accessible.role: Accessible.ListItem
    Accessible.name: statusLabel + ", " + groupTitle

    RowLayout {
        spacing: 8
        Layout.fillWidth: true
        Icon {
            name: card.good ? "check_circle" : "info"
            size: 20
            color: card.statusColor
        }
        Label {
            objectName: "profile-status-" + card.profile.id
            text: card.statusLabel
            font.pixelSize: 15
            font.weight: Font.Bold
            color: card.statusColor
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
    }
    BodyText {
        text: "Устройство: " + card.groupTitle
        Layout.fillWidth: true
    }
    BodyText {
        objectName: "profile-platform-" + card.profile.id
        text: ProfilesScreenModel.profilePlatformLine(card.groupPlatform)
        Layout.fillWidth: true
    }
    BodyText {
        objectName: "profile-server-" + card.profile.id
        text: "Сервер: " + PresentationFormatters.compactNodeLabel(card.profile.nodeName)
        Layout.fillWidth: true
    }
    BodyText {
        visible: card.hint !== ""
        text: card.hint
        font.pixelSize: 12
        color: Qt.rgba(AppTheme.onSurfaceVariant.r, AppTheme.onSurfaceVariant.g, AppTheme.onSurfaceVariant.b, 0.85)
        Layout.fillWidth: true
    }
}
