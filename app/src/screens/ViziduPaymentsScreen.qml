import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quorix.App

// The account's paid access, the tariffs on sale and the payment history.
// Paying never happens here: after three consents the service creates the
// payment and its provider's page opens in the browser, and only when it is
// an https address.
FullPage {
    id: screen
    property var home

    readonly property SessionController session: home ? home.session : null
    readonly property var navigation: home && home.app ? home.app.externalNavigation : null
    readonly property bool loading: session ? session.isLoadingPayments : false
    readonly property bool creating: session ? session.isCreatingPayment : false
    readonly property var tariffs: ViziduPaymentsScreenModel.purchasableTariffs(session ? session.tariffs : [])
    readonly property var payments: session ? session.payments : []
    // Answers that arrive after the page has gone change nothing on it.
    property var lifetime: ({ alive: true })
    property bool ownsMessage: false

    objectName: "vizidu-payments-screen"
    pageTitle: "Доступ и платежи"
    actions: [
        AppIconButton {
            objectName: "payments-refresh"
            iconName: "refresh"
            toolTipText: "Обновить платежи"
            enabled: !screen.loading
            onClicked: screen.session.loadPaymentsAsync()
        }
    ]

    Component.onDestruction: {
        lifetime.alive = false
        if (ownsMessage && home && home.snackBar) home.snackBar.hide()
    }

    // The purchase keys live as long as this page.
    CheckoutKeys { id: checkoutKeys }

    // The first load, once, after the page's first frame.
    Timer {
        interval: 0
        running: true
        onTriggered: if (screen.session) screen.session.loadPaymentsAsync()
    }

    function message(text) {
        if (!home || !home.snackBar) return
        home.snackBar.show(text)
        ownsMessage = true
    }

    function confirmCheckout(tariff) {
        checkoutDialog.tariff = tariff
        checkoutDialog.open()
    }

    // After the consents: the same key as a failed attempt for this tariff,
    // a new one after a created payment.
    function checkout(tariff) {
        const code = tariff.code
        const key = checkoutKeys.keyFor(code)
        const lifetime = screen.lifetime
        session.createPaymentAsync(code, key, true, true, true).then(function(result) {
            // No result: the service refused or failed; its message is at the top.
            if (!lifetime.alive || result === undefined || result === null) return
            checkoutKeys.forget(code)
            const page = ViziduPaymentsScreenModel.providerPage(result.paymentUrl)
            if (page === "") {
                screen.message(ViziduPaymentsScreenModel.noProviderPageText)
                return
            }
            screen.navigation.openUri(page).then(function(opened) {
                // No browser took it: say so, and let the user carry the
                // page over by hand. The address is never shown (it
                // carries the payment's token), only copied on request.
                if (opened || !lifetime.alive) return
                pageNotOpenedDialog.page = page
                pageNotOpenedDialog.open()
            })
        })
    }

    function showPaymentDetail(id) {
        const lifetime = screen.lifetime
        session.loadPaymentAsync(id).then(function(payment) {
            // A failure shows its message at the top of the list instead.
            if (!lifetime.alive || payment === undefined || payment === null) return
            detailDialog.lines = ViziduPaymentsScreenModel.paymentDetailLines(payment)
            detailDialog.open()
        })
    }

    // A consent box whose statement wraps rather than being cut.
    component ConsentBox: CheckBox {
        id: box
        Accessible.name: text
        Layout.fillWidth: true
        contentItem: Label {
            text: box.text
            leftPadding: box.indicator ? box.indicator.width + box.spacing : 0
            verticalAlignment: Text.AlignVCenter
            wrapMode: Text.Wrap
            font.pixelSize: 14
            color: AppTheme.onSurface
        }
    }

    component Heading: Label {
        font.pixelSize: 16
        font.weight: Font.ExtraBold
        color: AppTheme.onSurface
        topPadding: 6
        Layout.fillWidth: true
    }

    // A tariff on sale: its name, price and device limit, and the choice.
    component TariffCard: Rectangle {
        id: tariffCard
        required property var modelData
        property bool creating: false

        signal chosen()

        objectName: "tariff-" + modelData.code
        Layout.fillWidth: true
        implicitHeight: tariffRow.implicitHeight + 2 * 14
        radius: AppTheme.cardRadius
        color: AppTheme.surface
        border.width: 1
        border.color: AppTheme.cardOutline
        Accessible.role: Accessible.Grouping
        Accessible.name: modelData.name

        RowLayout {
            id: tariffRow
            anchors.fill: parent
            anchors.leftMargin: 16
            anchors.rightMargin: 14
            anchors.topMargin: 14
            anchors.bottomMargin: 14
            spacing: 14
            Icon {
                name: "workspace_premium"
                color: "#B9C6FF"
            }
            ColumnLayout {
                spacing: 2
                Layout.fillWidth: true
                Label {
                    objectName: tariffCard.objectName + "-name"
                    text: tariffCard.modelData.name
                    font.pixelSize: 16
                    font.weight: Font.DemiBold
                    color: AppTheme.onSurface
                    wrapMode: Text.Wrap
                    Layout.fillWidth: true
                }
                Label {
                    objectName: tariffCard.objectName + "-subtitle"
                    text: ViziduPaymentsScreenModel.tariffSubtitle(tariffCard.modelData)
                    font.pixelSize: 13
                    color: AppTheme.onSurfaceVariant
                    wrapMode: Text.Wrap
                    Layout.fillWidth: true
                }
            }
            AppButton {
                objectName: "choose-tariff-" + tariffCard.modelData.code
                text: "Выбрать"
                enabled: !tariffCard.creating
                onClicked: tariffCard.chosen()
            }
        }
    }

    // A past payment: the tariff, its state and the amount; opens the details.
    component PaymentCard: Rectangle {
        id: paymentCard
        required property var modelData
        required property int index
        readonly property string key: "payment-" + modelData.id

        signal opened()

        objectName: key
        Layout.fillWidth: true
        implicitHeight: paymentRow.implicitHeight + 2 * 14
        radius: AppTheme.cardRadius
        color: paymentHover.hovered ? Qt.lighter(AppTheme.surface, 1.18) : AppTheme.surface
        border.width: activeFocus ? 2 : 1
        border.color: activeFocus ? AppTheme.primary : AppTheme.cardOutline
        activeFocusOnTab: true
        Accessible.role: Accessible.Button
        Accessible.name: ViziduPaymentsScreenModel.paymentTitle(modelData)
        Accessible.onPressAction: opened()
        Keys.onReturnPressed: opened()
        Keys.onEnterPressed: opened()
        Keys.onSpacePressed: opened()

        HoverHandler {
            id: paymentHover
            cursorShape: Qt.PointingHandCursor
        }
        TapHandler { onTapped: paymentCard.opened() }

        RowLayout {
            id: paymentRow
            anchors.fill: parent
            anchors.leftMargin: 16
            anchors.rightMargin: 16
            anchors.topMargin: 14
            anchors.bottomMargin: 14
            spacing: 14
            Icon {
                // By position, for walks that cannot know the service's identifiers.
                objectName: "payment-entry-" + paymentCard.index
                name: "receipt_long"
                color: AppTheme.onSurfaceVariant
            }
            ColumnLayout {
                spacing: 2
                Layout.fillWidth: true
                Label {
                    objectName: paymentCard.key + "-title"
                    text: ViziduPaymentsScreenModel.paymentTitle(paymentCard.modelData)
                    font.pixelSize: 16
                    font.weight: Font.DemiBold
                    color: AppTheme.onSurface
                    wrapMode: Text.Wrap
                    Layout.fillWidth: true
                }
                Label {
                    objectName: paymentCard.key + "-status"
                    text: ViziduPaymentsScreenModel.paymentStatus(paymentCard.modelData.status)
                    font.pixelSize: 13
                    color: AppTheme.onSurfaceVariant
                    wrapMode: Text.Wrap
                    Layout.fillWidth: true
                }
            }
            Label {
                objectName: paymentCard.key + "-amount"
                text: ViziduPaymentsScreenModel.money(paymentCard.modelData.amountMinor, paymentCard.modelData.currency)
                font.pixelSize: 16
                font.weight: Font.DemiBold
                color: AppTheme.onSurface
            }
        }
    }

    ResponsiveListView {
        objectName: "payments-list"
        anchors.fill: parent

        ProgressBar {
            objectName: "payments-progress"
            // Keeps its place while hidden, so the cards never jump under the pointer.
            opacity: screen.loading ? 1 : 0
            indeterminate: opacity > 0
            Layout.fillWidth: true
        }
        NoticeCard {
            objectName: "payments-error"
            visible: screen.session !== null && screen.session.paymentsError !== undefined
            text: visible ? screen.session.paymentsError : ""
            isError: true
        }
        SectionCard {
            objectName: "paid-access-card"
            title: "Текущий доступ"
            iconName: "verified_user"
            Repeater {
                model: ViziduPaymentsScreenModel.paidAccessLines(screen.session ? screen.session.devicesOverview : undefined)
                BodyText {
                    required property string modelData
                    required property int index
                    objectName: "paid-access-line-" + index
                    text: modelData
                    color: index === 0 ? AppTheme.onSurface : AppTheme.onSurfaceVariant
                    Layout.fillWidth: true
                }
            }
        }
        Heading {
            objectName: "tariffs-heading"
            text: "Тарифы"
        }
        Repeater {
            model: screen.tariffs
            TariffCard {
                creating: screen.creating
                onChosen: screen.confirmCheckout(modelData)
            }
        }
        Heading {
            objectName: "payments-heading"
            text: "История платежей"
        }
        NoticeCard {
            objectName: "payments-empty"
            visible: !screen.loading && screen.payments.length === 0
            text: "Платежей пока нет."
        }
        Repeater {
            model: screen.payments
            PaymentCard { onOpened: screen.showPaymentDetail(modelData.id) }
        }
    }

    AppDialog {
        id: checkoutDialog
        key: "checkout-dialog"
        property var tariff: null
        readonly property bool consented: offerBox.checked && privacyBox.checked && legalBox.checked

        title: "Перейти к оплате?"
        // Every opening starts with nothing ticked.
        onAboutToShow: {
            offerBox.checked = false
            privacyBox.checked = false
            legalBox.checked = false
        }
        onAccepted: {
            const tariff = checkoutDialog.tariff
            if (tariff && consented) screen.checkout(tariff)
        }

        Label {
            objectName: "checkout-summary"
            text: checkoutDialog.tariff ? ViziduPaymentsScreenModel.checkoutSummary(checkoutDialog.tariff) : ""
            font.pixelSize: 16
            font.weight: Font.DemiBold
            color: AppTheme.onSurface
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
        ColumnLayout {
            spacing: 0
            Layout.fillWidth: true
            ConsentBox {
                id: offerBox
                objectName: "accept-offer"
                text: "Принимаю условия оферты"
            }
            ConsentBox {
                id: privacyBox
                objectName: "accept-privacy"
                text: "Принимаю политику конфиденциальности"
            }
            ConsentBox {
                id: legalBox
                objectName: "accept-legal"
                text: "Подтверждаю законное использование"
            }
        }
        BodyText {
            text: "После подтверждения откроется защищённая страница платёжного провайдера."
            Layout.fillWidth: true
        }
        buttons: [
            AppButton {
                objectName: "cancel-checkout"
                kind: "text"
                text: "Отмена"
                onClicked: checkoutDialog.reject()
            },
            AppButton {
                objectName: "create-payment"
                text: "Продолжить к оплате"
                enabled: checkoutDialog.consented
                onClicked: checkoutDialog.accept()
            }
        ]
    }

    AppDialog {
        id: pageNotOpenedDialog
        key: "payment-page-not-opened"
        property string page
        title: ViziduPaymentsScreenModel.providerPageNotOpenedText
        onClosed: page = ""

        BodyText {
            text: "Браузер не открылся. Скопируйте ссылку на оплату и откройте её в браузере вручную."
            Layout.fillWidth: true
        }

        buttons: [
            AppButton {
                objectName: "payment-page-close"
                kind: "text"
                text: "Закрыть"
                onClicked: pageNotOpenedDialog.close()
            },
            AppButton {
                objectName: "payment-page-copy"
                kind: "filled"
                text: "Скопировать ссылку"
                iconName: "content_copy"
                onClicked: {
                    ClipboardText.copy(pageNotOpenedDialog.page)
                    pageNotOpenedDialog.close()
                    screen.message("Ссылка на оплату скопирована.")
                }
            }
        ]
    }

    AppDialog {
        id: detailDialog
        key: "payment-detail-dialog"
        property var lines: []

        title: "Информация о платеже"
        Repeater {
            model: detailDialog.lines
            BodyText {
                required property string modelData
                required property int index
                objectName: "payment-detail-line-" + index
                text: modelData
                color: index === 0 ? AppTheme.onSurface : AppTheme.onSurfaceVariant
                font.pixelSize: index === 0 ? 16 : 14
                Layout.fillWidth: true
            }
        }
        buttons: [
            AppButton {
                objectName: "close-payment-detail"
                kind: "tonal"
                text: "Закрыть"
                onClicked: detailDialog.close()
            }
        ]
    }
}
