import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quorix.App

// After registration, until the address is confirmed: where the letter
// went, sending it again, and the way back to signing in.
ColumnLayout {
    id: view
    objectName: "verification-state"
    property SessionController session
    property string email
    property bool resendSucceeded: false

    signal resendRequested()
    signal loginRequested()

    spacing: 14

    Icon {
        name: "mark_email_unread"
        size: 48
        color: "#B9C6FF"
        Layout.alignment: Qt.AlignHCenter
    }
    Label {
        text: "Проверьте почту"
        font.pixelSize: 24
        font.weight: Font.Bold
        color: AppTheme.onSurface
        horizontalAlignment: Text.AlignHCenter
        Layout.fillWidth: true
    }
    BodyText {
        objectName: "verification-text"
        text: LoginForm.verificationText(view.email)
        horizontalAlignment: Text.AlignHCenter
        Layout.fillWidth: true
    }
    BodyText {
        objectName: "verification-resend-success"
        visible: view.resendSucceeded
        text: "Письмо отправлено повторно."
        color: AppTheme.secondary
        horizontalAlignment: Text.AlignHCenter
        Layout.fillWidth: true
    }
    BodyText {
        objectName: "auth-error"
        alert: true
        visible: view.session.errorMessage !== undefined
        text: visible ? view.session.errorMessage : ""
        color: AppTheme.error
        horizontalAlignment: Text.AlignHCenter
        Layout.fillWidth: true
    }
    AppButton {
        objectName: "verification-resend"
        kind: "filled"
        text: "Отправить письмо ещё раз"
        iconName: "forward_to_inbox"
        enabled: !view.session.isBusy
        busy: view.session.isBusy
        Layout.fillWidth: true
        onClicked: view.resendRequested()
    }
    AppButton {
        objectName: "verification-login"
        kind: "text"
        text: "Перейти ко входу"
        enabled: !view.session.isBusy
        Layout.alignment: Qt.AlignHCenter
        onClicked: view.loginRequested()
    }
}
