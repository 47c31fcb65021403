import QtQuick
import Quorix.App

// The ground every popup (menu, drop-down list, tooltip) is drawn on: the
// theme's highest container with its outline over a soft shadow, so that it
// stands clear of the page behind it. Plain rectangles: a shader effect
// would not be drawn by the software renderer.
Item {
    id: surface
    property int elevation: 8
    property real radius: 12

    Rectangle {
        // The shadow: a little larger and lower than the surface.
        x: -surface.elevation / 4
        y: surface.elevation / 4
        width: parent.width + surface.elevation / 2
        height: parent.height + surface.elevation / 2
        radius: surface.radius + surface.elevation / 4
        color: Qt.rgba(0, 0, 0, 0.45)
        visible: surface.elevation > 0
    }
    Rectangle {
        anchors.fill: parent
        radius: surface.radius
        color: AppTheme.highestContainer
        border.width: 1
        border.color: AppTheme.outline
    }
}
