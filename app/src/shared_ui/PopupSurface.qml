import QtQuick
import QtQuick.Controls.Material
import QtQuick.Controls.Material.impl
import Quorix.App

// The ground every popup (menu, drop-down list, tooltip) is drawn on: the
// theme's highest container with its outline and a soft shadow, so that it
// stands clear of the page behind it.
Rectangle {
    id: surface
    property int elevation: 8

    radius: 12
    color: AppTheme.highestContainer
    border.width: 1
    border.color: AppTheme.outline
    layer.enabled: elevation > 0
    layer.effect: ElevationEffect { elevation: surface.elevation }
}
