import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quorix.App

// A screen pushed over the home screen: its own bar with the back action
// and the title, and the body below. Escape goes back as well.
Page {
    id: page
    property string pageTitle
    default property alias body: bodySlot.data
    // Icon buttons at the right end of the bar.
    property alias actions: actionRow.data

    signal backRequested()

    background: Rectangle { color: AppTheme.background }
    focus: true
    Accessible.name: pageTitle
    Keys.onEscapePressed: page.backRequested()
    Keys.onBackPressed: page.backRequested()

    header: ToolBar {
        height: 64
        Material.background: AppTheme.surface
        Material.elevation: 0
        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: 8
            anchors.rightMargin: 8
            spacing: 8
            AppIconButton {
                objectName: "page-back"
                iconName: "arrow_back"
                toolTipText: "Назад"
                onClicked: page.backRequested()
            }
            Label {
                text: page.pageTitle
                font.pixelSize: 20
                font.weight: Font.DemiBold
                color: AppTheme.onSurface
                elide: Text.ElideRight
                Layout.fillWidth: true
            }
            RowLayout {
                id: actionRow
                spacing: 4
            }
        }
    }

    Item {
        id: bodySlot
        anchors.fill: parent
    }
}
