import QtQuick
import Quorix.App

// One icon of the Material Icons font, by its ligature name ("home", "tune").
Text {
    id: icon
    property string name
    property real size: 24

    text: name
    font.family: AppTheme.iconFontFamily
    font.pixelSize: size
    color: AppTheme.onSurface
    horizontalAlignment: Text.AlignHCenter
    verticalAlignment: Text.AlignVCenter
    width: size
    height: size
    // An icon says nothing a label beside it does not say already.
    Accessible.ignored: true
}
