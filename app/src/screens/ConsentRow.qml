import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quorix.App

// One required consent: the box, the statement, and a link to the page the
// statement refers to. The key belongs to the box.
RowLayout {
    id: row
    property alias key: box.objectName
    property string statement
    property string linkText
    property bool checked: false

    signal toggled(bool value)
    signal linkActivated()

    spacing: 4

    CheckBox {
        id: box
        checked: row.checked
        Accessible.name: row.statement
        Layout.alignment: Qt.AlignTop
        // A third state never comes from a click; were it to, it is "no".
        onToggled: row.toggled(checkState === Qt.Checked)
    }
    ColumnLayout {
        spacing: 2
        Layout.fillWidth: true
        Layout.topMargin: 12
        Label {
            text: row.statement
            color: AppTheme.onSurface
            font.pixelSize: 14
            wrapMode: Text.Wrap
            Layout.fillWidth: true
            TapHandler { onTapped: box.click() }
        }
        Label {
            objectName: row.key + "-link"
            text: row.linkText
            color: AppTheme.primary
            font.pixelSize: 13
            font.underline: linkHover.hovered
            Accessible.role: Accessible.Link
            Accessible.name: row.linkText
            HoverHandler { id: linkHover; cursorShape: Qt.PointingHandCursor }
            TapHandler { onTapped: row.linkActivated() }
        }
    }
}
