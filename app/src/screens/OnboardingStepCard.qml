import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quorix.App

// One numbered step of onboarding: a check once done, the title, the text
// and the button that leaves onboarding for the step's destination.
SectionCard {
    id: card
    property int number
    property string stepTitle
    property bool done: false
    property string text
    property string buttonText
    property string buttonKey

    signal activated()

    RowLayout {
        spacing: 14
        Layout.fillWidth: true
        Rectangle {
            objectName: card.buttonKey !== "" ? card.buttonKey + "-marker" : ""
            implicitWidth: 36
            implicitHeight: 36
            radius: 18
            color: card.done ? AppTheme.secondary : AppTheme.container
            Layout.alignment: Qt.AlignTop
            Icon {
                anchors.centerIn: parent
                visible: card.done
                name: "check"
                size: 22
                color: "#00382B"
            }
            Label {
                anchors.centerIn: parent
                visible: !card.done
                text: card.number
                font.pixelSize: 16
                font.weight: Font.Bold
                color: AppTheme.onSurface
            }
        }
        ColumnLayout {
            spacing: 8
            Layout.fillWidth: true
            Label {
                text: card.stepTitle
                font.pixelSize: 17
                font.weight: Font.ExtraBold
                color: AppTheme.onSurface
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
            BodyText {
                text: card.text
                Layout.fillWidth: true
            }
            AppButton {
                objectName: card.buttonKey
                kind: "tonal"
                text: card.buttonText
                Layout.topMargin: 2
                onClicked: card.activated()
            }
        }
    }
}
