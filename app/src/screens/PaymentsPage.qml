import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quorix.App

// The fourth destination: the way to the payment history and to paying.
ResponsiveListView {
    id: page
    objectName: "payments-page"
    property var home

    SectionCard {
        objectName: "payments-open-card"
        title: "История и оплата"
        iconName: "payments"
        trailingIconName: "chevron_right"
        tappable: true
        onTapped: page.home.openViziduPayments()
        BodyText {
            text: "Просмотрите историю. Создание платежа требует отдельного действия пользователя."
            Layout.fillWidth: true
        }
    }
}
