import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quorix.App

// The second destination: the state of access, the tariffs and a word on
// how paid operations are confirmed.
ResponsiveListView {
    id: page
    objectName: "subscriptions-page"
    property var home

    SubscriptionStatusCard { session: page.home.session }
    TariffsCard {
        tariffs: page.home.session.tariffs
        onOpenRequested: page.home.openViziduPayments()
    }
    SectionCard {
        objectName: "safe-operations-card"
        title: "Безопасные операции"
        iconName: "shield"
        BodyText {
            text: "Изменение тарифа и реальные платежи выполняются только после явного подтверждения на соответствующем экране."
            Layout.fillWidth: true
        }
    }
}
