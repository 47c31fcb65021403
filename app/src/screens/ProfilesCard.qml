import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quorix.App

// The access profiles in brief; opens the profiles screen.
SectionCard {
    id: card
    property SessionController session
    objectName: "profiles-summary-card"
    title: "Профили доступа"
    iconName: "hub"
    trailingIconName: "chevron_right"
}
