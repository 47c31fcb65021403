import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quorix.App

// Who is signed in.
SectionCard {
    id: card
    property var user
    objectName: "account-card"
    title: "Аккаунт"
    iconName: "person"
    BodyText {
        objectName: "account-card-text"
        text: HomeScreenModel.accountCardText(card.user)
        color: AppTheme.onSurface
        Layout.fillWidth: true
    }
}
