import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quorix.App

// Signing in and registering on one form, and the wait for the e-mail
// confirmation after a registration. All service work is the session's.
Item {
    id: screen
    objectName: "login-screen"
    property SessionController session
    property ExternalNavigation navigation

    property bool registration: false
    property bool passwordHidden: true
    property bool offerConsent: false
    property bool privacyConsent: false
    property bool legalConsent: false
    property bool resendSucceeded: false

    // A field shows its message once the user has changed it, and every
    // field does after a submit.
    property bool validateAll: false
    property bool emailEdited: false
    property bool passwordEdited: false
    property bool confirmationEdited: false

    readonly property bool consentsGiven: offerConsent && privacyConsent && legalConsent
    readonly property bool verificationPending: session && session.pendingVerificationEmail !== undefined
    readonly property string emailError: validateAll || emailEdited ? LoginForm.emailError(emailField.text) : ""
    readonly property string passwordError: validateAll || passwordEdited ? LoginForm.passwordError(passwordField.text, registration) : ""
    readonly property string confirmationError: registration && (validateAll || confirmationEdited)
                                                ? LoginForm.confirmationError(confirmationField.text, passwordField.text) : ""

    // A confirmed address means the user signs in next: the form comes back
    // in sign-in mode (with the address still in its field) under the banner.
    readonly property bool verifiedNoticeShown: session && session.showEmailVerifiedNotice
    onVerifiedNoticeShownChanged: {
        if (verifiedNoticeShown && registration) {
            registration = false
            resendSucceeded = false
            resetValidation()
        }
    }

    function resetValidation() {
        validateAll = false
        emailEdited = false
        passwordEdited = false
        confirmationEdited = false
    }

    function setMode(toRegistration) {
        registration = toRegistration
        resendSucceeded = false
        session.returnToLogin()
        resetValidation()
    }

    function formValid() {
        return LoginForm.emailError(emailField.text) === ""
            && LoginForm.passwordError(passwordField.text, registration) === ""
            && (!registration || LoginForm.confirmationError(confirmationField.text, passwordField.text) === "")
    }

    function submit() {
        if (session.isBusy) return
        focusSink.forceActiveFocus()
        validateAll = true
        if (!formValid()) return
        if (registration && !consentsGiven) return
        if (!registration) {
            session.loginAsync(emailField.text, passwordField.text)
            return
        }
        session.registerAccountAsync(emailField.text, passwordField.text).then(function() {
            if (screen.session && screen.session.pendingVerificationEmail !== undefined) {
                passwordField.text = ""
                confirmationField.text = ""
                screen.resetValidation()
            }
        })
    }

    function openLegal(path) {
        // Whatever the outcome, nothing is shown.
        navigation.openUri(session.servicePageAddress(path))
    }

    function resend() {
        session.resendVerificationEmailAsync().then(function(sent) {
            if (sent) screen.resendSucceeded = true
        })
    }

    function backToLogin() {
        emailField.text = session.pendingVerificationEmail
        setMode(false)
    }

    // Takes the keyboard focus away from the fields on submit.
    Item { id: focusSink; activeFocusOnTab: false }

    Flickable {
        id: scroller
        anchors.fill: parent
        contentWidth: width
        contentHeight: Math.max(height, card.height + 48)
        boundsBehavior: Flickable.StopAtBounds
        clip: true
        // Shown whenever the form is taller than the window, so the submit
        // button below the fold is never a surprise.
        ScrollBar.vertical: ScrollBar { policy: scroller.contentHeight > scroller.height ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff }

        Rectangle {
            id: card
            objectName: "login-card"
            width: Math.min(430, scroller.width - 32)
            height: content.implicitHeight + 2 * 28
            x: (scroller.width - width) / 2
            y: Math.max(24, (scroller.height - height) / 2)
            radius: AppTheme.cardRadius
            color: AppTheme.surface
            border.width: 1
            border.color: AppTheme.cardOutline

            Item {
                id: content
                anchors.fill: parent
                anchors.margins: 28
                implicitHeight: screen.verificationPending ? verification.implicitHeight : form.implicitHeight

                VerificationView {
                    id: verification
                    visible: screen.verificationPending
                    width: parent.width
                    session: screen.session
                    email: screen.verificationPending ? screen.session.pendingVerificationEmail : ""
                    resendSucceeded: screen.resendSucceeded
                    onResendRequested: screen.resend()
                    onLoginRequested: screen.backToLogin()
                }

                ColumnLayout {
                    id: form
                    visible: !screen.verificationPending
                    width: parent.width
                    spacing: 12

                    Icon {
                        name: "shield"
                        size: 44
                        color: "#B9C6FF"
                        Layout.alignment: Qt.AlignHCenter
                    }
                    Label {
                        text: "Quorix Vezuzi Vizidu"
                        font.pixelSize: 24
                        font.weight: Font.Bold
                        color: AppTheme.onSurface
                        horizontalAlignment: Text.AlignHCenter
                        wrapMode: Text.Wrap
                        Layout.fillWidth: true
                    }
                    BodyText {
                        objectName: "login-subtitle"
                        text: screen.registration ? "Создайте аккаунт" : "Войдите в свой кабинет"
                        horizontalAlignment: Text.AlignHCenter
                        Layout.fillWidth: true
                        Layout.topMargin: -8
                    }

                    Rectangle {
                        objectName: "email-verified-notice"
                        visible: screen.session.showEmailVerifiedNotice
                        radius: AppTheme.controlRadius
                        color: Qt.rgba(AppTheme.secondary.r, AppTheme.secondary.g, AppTheme.secondary.b, 0.14)
                        border.width: 1
                        border.color: Qt.rgba(AppTheme.secondary.r, AppTheme.secondary.g, AppTheme.secondary.b, 0.5)
                        implicitHeight: notice.implicitHeight + 20
                        Layout.fillWidth: true
                        RowLayout {
                            id: notice
                            anchors.fill: parent
                            anchors.margins: 10
                            anchors.leftMargin: 14
                            spacing: 10
                            Icon { name: "mark_email_read"; color: AppTheme.secondary }
                            BodyText {
                                text: "Почта подтверждена. Войдите, чтобы продолжить."
                                color: AppTheme.onSurface
                                Layout.fillWidth: true
                            }
                            AppButton {
                                objectName: "email-verified-notice-dismiss"
                                kind: "text"
                                text: "Понятно"
                                onClicked: screen.session.clearEmailVerifiedNotice()
                            }
                        }
                    }

                    Rectangle {
                        id: authMode
                        objectName: "auth-mode"
                        // Left and Right move between the two halves.
                        Keys.onLeftPressed: event => event.accepted = FocusMoves.step(authMode, authMode.Window.activeFocusItem, false)
                        Keys.onRightPressed: event => event.accepted = FocusMoves.step(authMode, authMode.Window.activeFocusItem, true)
                        radius: AppTheme.controlRadius
                        color: "transparent"
                        border.width: 1
                        border.color: AppTheme.outline
                        implicitHeight: 44
                        Layout.fillWidth: true
                        RowLayout {
                            anchors.fill: parent
                            anchors.margins: 1
                            spacing: 0
                            Repeater {
                                model: [
                                    { key: "auth-mode-login", label: "Войти", registration: false },
                                    { key: "auth-mode-register", label: "Регистрация", registration: true }
                                ]
                                AbstractButton {
                                    id: segment
                                    required property var modelData
                                    readonly property bool selected: screen.registration === modelData.registration
                                    objectName: modelData.key
                                    text: modelData.label
                                    checkable: false
                                    Accessible.role: Accessible.RadioButton
                                    Accessible.name: text
                                    Accessible.checked: selected
                                    // Two equal halves, whichever is selected.
                                    Layout.preferredWidth: 1
                                    Layout.fillWidth: true
                                    Layout.fillHeight: true
                                    HoverHandler { cursorShape: Qt.PointingHandCursor }
                                    Keys.onReturnPressed: segment.clicked()
                                    Keys.onEnterPressed: segment.clicked()
                                    onClicked: if (!selected) screen.setMode(modelData.registration)
                                    background: Rectangle {
                                        radius: AppTheme.controlRadius - 1
                                        color: segment.selected ? AppTheme.navigationIndicator : (segment.hovered ? Qt.rgba(1, 1, 1, 0.05) : "transparent")
                                        border.width: segment.visualFocus ? 2 : 0
                                        border.color: AppTheme.primary
                                    }
                                    contentItem: RowLayout {
                                        spacing: 6
                                        Item { Layout.fillWidth: true }
                                        Icon { name: "check"; size: 18; visible: segment.selected; color: AppTheme.onSurface }
                                        Label {
                                            text: segment.text
                                            font.pixelSize: 14
                                            font.weight: segment.selected ? Font.Bold : Font.Normal
                                            color: AppTheme.onSurface
                                        }
                                        Item { Layout.fillWidth: true }
                                    }
                                }
                            }
                        }
                    }

                    AppTextField {
                        id: emailFieldBox
                        fieldName: "login-email"
                        label: "Электронная почта"
                        inputMethodHints: Qt.ImhEmailCharactersOnly | Qt.ImhNoAutoUppercase | Qt.ImhNoPredictiveText
                        errorText: screen.emailError
                        Layout.fillWidth: true
                        onTextEdited: screen.emailEdited = true
                        onAccepted: passwordField.forceActiveFocus()
                    }
                    AppTextField {
                        id: passwordFieldBox
                        fieldName: "login-password"
                        label: "Пароль"
                        echoMode: screen.passwordHidden ? TextInput.Password : TextInput.Normal
                        inputMethodHints: Qt.ImhSensitiveData | Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase
                        errorText: screen.passwordError
                        Layout.fillWidth: true
                        onTextEdited: screen.passwordEdited = true
                        // Enter signs in; in registration it does nothing.
                        onAccepted: if (!screen.registration) screen.submit()
                        trailing: AppIconButton {
                            objectName: "password-visibility"
                            iconName: screen.passwordHidden ? "visibility" : "visibility_off"
                            toolTipText: screen.passwordHidden ? "Показать пароль" : "Скрыть пароль"
                            iconColor: AppTheme.onSurfaceVariant
                            onClicked: screen.passwordHidden = !screen.passwordHidden
                        }
                    }
                    AppTextField {
                        id: confirmationFieldBox
                        visible: screen.registration
                        fieldName: "register-password-confirmation"
                        label: "Повторите пароль"
                        echoMode: screen.passwordHidden ? TextInput.Password : TextInput.Normal
                        inputMethodHints: Qt.ImhSensitiveData | Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase
                        errorText: screen.confirmationError
                        Layout.fillWidth: true
                        onTextEdited: screen.confirmationEdited = true
                    }

                    ColumnLayout {
                        visible: screen.registration
                        spacing: 4
                        Layout.fillWidth: true
                        ConsentRow {
                            key: "register-offer-consent"
                            statement: "Принимаю условия оферты"
                            linkText: "Открыть оферту"
                            checked: screen.offerConsent
                            Layout.fillWidth: true
                            onToggled: (value) => screen.offerConsent = value
                            onLinkActivated: screen.openLegal("/offer")
                        }
                        ConsentRow {
                            key: "register-privacy-consent"
                            statement: "Согласен на обработку персональных данных"
                            linkText: "Политика конфиденциальности"
                            checked: screen.privacyConsent
                            Layout.fillWidth: true
                            onToggled: (value) => screen.privacyConsent = value
                            onLinkActivated: screen.openLegal("/privacy")
                        }
                        ConsentRow {
                            key: "register-legal-consent"
                            statement: "Буду использовать сервис только в законных целях"
                            linkText: "Реквизиты и правила"
                            checked: screen.legalConsent
                            Layout.fillWidth: true
                            onToggled: (value) => screen.legalConsent = value
                            onLinkActivated: screen.openLegal("/legal")
                        }
                        BodyText {
                            objectName: "register-consent-hint"
                            visible: !screen.consentsGiven
                            text: "Для регистрации подтвердите все три условия."
                            Layout.fillWidth: true
                            Layout.leftMargin: 8
                        }
                    }

                    BodyText {
                        objectName: "auth-error"
                        alert: true
                        visible: screen.session.errorMessage !== undefined
                        text: visible ? screen.session.errorMessage : ""
                        color: AppTheme.error
                        Layout.fillWidth: true
                    }
                    BodyText {
                        objectName: "auth-progress"
                        visible: screen.session.isBusy
                        text: "Проверяем данные и подключаемся к Quorix…"
                        horizontalAlignment: Text.AlignHCenter
                        Layout.fillWidth: true
                    }

                    AppButton {
                        objectName: screen.registration ? "register-submit" : "login-submit"
                        kind: "filled"
                        text: screen.registration ? "Создать аккаунт" : "Войти"
                        iconName: screen.registration ? "person_add" : "login"
                        busy: screen.session.isBusy
                        enabled: !screen.session.isBusy
                        Layout.fillWidth: true
                        Layout.topMargin: 4
                        onClicked: screen.submit()
                    }
                }
            }
        }
    }

    // The fields, by the names the functions above use.
    property alias emailField: emailFieldBox.field
    property alias passwordField: passwordFieldBox.field
    property alias confirmationField: confirmationFieldBox.field
}
