import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quorix.App

// The access profiles in brief: how many are ready, and a warning when
// some are not; opens the profiles screen.
SectionCard {
    id: card
    property SessionController session
    // The home screen that pushes the profiles screen.
    property var home
    readonly property var profiles: session ? session.profiles : []
    readonly property string notReadyText: DashboardPageModel.profilesNotReadyText(profiles)

    objectName: "profiles-summary-card"
    title: "Профили доступа"
    iconName: "hub"
    trailingIconName: "chevron_right"
    tappable: home !== undefined && home !== null
    onTapped: home.openProfiles()

    BodyText {
        objectName: "profiles-summary-text"
        text: DashboardPageModel.profilesSummary(card.profiles)
        color: AppTheme.onSurface
        Layout.fillWidth: true
    }
    Rectangle {
        objectName: "profiles-not-ready"
        // Amber at 16 %.
        readonly property color amber: "#FFC107"
        visible: card.notReadyText !== ""
        Layout.fillWidth: true
        implicitHeight: notReadyRow.implicitHeight + 2 * 10
        radius: 12
        color: Qt.rgba(amber.r, amber.g, amber.b, 0.16)
        RowLayout {
            id: notReadyRow
            anchors.fill: parent
            anchors.margins: 10
            spacing: 10
            Icon {
                name: "info"
                size: 20
                color: parent.parent.amber
                Layout.alignment: Qt.AlignTop
            }
            BodyText {
                objectName: "profiles-not-ready-text"
                text: card.notReadyText
                color: AppTheme.onSurface
                Layout.fillWidth: true
            }
        }
    }
}
