import QtQuick
import Quorix.App

// An indeterminate circular progress mark with a stroke of a chosen width
// (the style's busy indicator fixes its own): three quarters of a ring
// turning once a second.
Item {
    id: ring
    property real size: 28
    property real strokeWidth: 2.5
    property color color: AppTheme.primary
    property bool running: visible

    implicitWidth: size
    implicitHeight: size
    Accessible.role: Accessible.ProgressBar
    Accessible.name: "Загрузка"

    Canvas {
        id: arc
        anchors.fill: parent
        onPaint: {
            const context = getContext("2d")
            context.reset()
            context.lineWidth = ring.strokeWidth
            context.lineCap = "round"
            context.strokeStyle = ring.color
            context.beginPath()
            const radius = (Math.min(width, height) - ring.strokeWidth) / 2
            context.arc(width / 2, height / 2, radius, 0, 1.5 * Math.PI)
            context.stroke()
        }
        RotationAnimator on rotation {
            from: 0
            to: 360
            duration: 1000
            loops: Animation.Infinite
            running: ring.running
        }
    }
    onColorChanged: arc.requestPaint()
    onStrokeWidthChanged: arc.requestPaint()
}
