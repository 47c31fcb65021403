import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quorix.App

// The profiles of one device, under its name and platform.
SectionCard {
    id: card
    property var group

    objectName: "profile-group-" + group.key
    title: group.title
    iconName: "devices"

    BodyText {
        objectName: "profile-group-platform-" + card.group.key
        text: ProfilesScreenModel.groupPlatformText(card.group.platform)
        Layout.fillWidth: true
        Layout.topMargin: -6
    }
    Repeater {
        model: card.group.profiles
        ColumnLayout {
            required property var modelData
            required property int index
            spacing: 10
            Layout.fillWidth: true
            Rectangle {
                visible: index > 0
                color: AppTheme.cardOutline
                implicitHeight: 1
                Layout.fillWidth: true
            }
            ProfileCard {
                profile: modelData
                groupTitle: card.group.title
                groupPlatform: card.group.platform
            }
        }
    }
}
