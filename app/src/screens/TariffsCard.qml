import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quorix.App

// The paid tariffs in brief, one tag each; opens access and payments.
SectionCard {
    id: card
    property var tariffs: []
    readonly property var tags: DashboardPageModel.tariffTags(tariffs)

    signal openRequested()

    objectName: "vizidu-payments-card"
    title: "Доступ и тарифы"
    iconName: "receipt_long"
    trailingIconName: "chevron_right"
    tappable: true
    onTapped: openRequested()

    Flow {
        objectName: "tariff-tags"
        visible: card.tags.length > 0
        spacing: 8
        Layout.fillWidth: true
        Repeater {
            model: card.tags
            Rectangle {
                required property string modelData
                implicitWidth: Math.min(tagLabel.implicitWidth + 2 * 12, card.width - 2 * 14)
                implicitHeight: 32
                width: implicitWidth
                height: implicitHeight
                radius: 16
                color: AppTheme.container
                border.width: 1
                border.color: AppTheme.cardOutline
                Label {
                    id: tagLabel
                    anchors.fill: parent
                    anchors.leftMargin: 12
                    anchors.rightMargin: 12
                    text: parent.modelData
                    font.pixelSize: 13
                    color: AppTheme.onSurface
                    elide: Text.ElideRight
                    verticalAlignment: Text.AlignVCenter
                }
            }
        }
    }
    BodyText {
        objectName: "tariffs-empty"
        visible: card.tags.length === 0
        text: DashboardPageModel.noTariffsText()
        Layout.fillWidth: true
    }
}
