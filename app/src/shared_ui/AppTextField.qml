import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quorix.App

// A filled text field with its label above it and its validation message
// below. The key (objectName) belongs to the editable field itself, so tests
// and screen readers reach what the user types into.
ColumnLayout {
    id: root
    property alias label: caption.text
    property alias text: field.text
    property alias field: field
    property alias echoMode: field.echoMode
    property alias inputMethodHints: field.inputMethodHints
    property alias fieldName: field.objectName
    property string errorText
    // Items placed at the field's trailing edge (for example a visibility toggle).
    property alias trailing: trailingSlot.data

    signal accepted()
    signal textEdited()

    spacing: 6

    Label {
        id: caption
        color: field.activeFocus ? "#B9C6FF" : AppTheme.onSurfaceVariant
        font.pixelSize: 13
        Layout.fillWidth: true
    }

    TextField {
        id: field
        Layout.fillWidth: true
        implicitHeight: 52
        leftPadding: 16
        rightPadding: trailingSlot.childrenRect.width > 0 ? trailingSlot.childrenRect.width + 12 : 16
        topPadding: 0
        bottomPadding: 0
        verticalAlignment: TextInput.AlignVCenter
        font.pixelSize: 16
        color: AppTheme.onSurface
        selectByMouse: true
        Accessible.name: caption.text
        // Qt 6.4 tells screen readers no name for a password field: there
        // the label is said as the description, before the error.
        readonly property string spokenDescription: field.echoMode === TextInput.Normal ? root.errorText
                                : [caption.text, root.errorText].filter(text => text !== "").join(". ")
        Accessible.description: spokenDescription
        // Made while a screen reader is on, the field sets its description
        // to its placeholder after the bindings: it gets the binding again.
        Component.onCompleted: Accessible.description = Qt.binding(() => field.spokenDescription)
        background: Rectangle {
            radius: AppTheme.controlRadius
            color: AppTheme.container
            border.width: field.activeFocus ? 1.5 : (root.errorText !== "" ? 1 : 0)
            border.color: root.errorText !== "" ? AppTheme.error : AppTheme.primary
        }
        onAccepted: root.accepted()
        onTextEdited: root.textEdited()

        Row {
            id: trailingSlot
            anchors.right: parent.right
            anchors.rightMargin: 4
            anchors.verticalCenter: parent.verticalCenter
        }
    }

    BodyText {
        objectName: field.objectName !== "" ? field.objectName + "-error" : ""
        // Said as it appears.
        alert: true
        visible: root.errorText !== ""
        text: root.errorText
        color: AppTheme.error
        font.pixelSize: 12
        lineHeight: 1
        Layout.fillWidth: true
        Layout.leftMargin: 4
    }
}
