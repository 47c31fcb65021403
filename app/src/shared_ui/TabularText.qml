import QtQuick
import QtQuick.Controls.Material
import Quorix.App

// A text whose digits each take the width of the widest digit, so a figure
// that changes every second (a session time) keeps its place instead of
// jittering with proportional digits. Read as one text by assistive
// technology.
Row {
    id: tabular
    property string text
    property font font
    property color color: AppTheme.onSurface

    Accessible.role: Accessible.StaticText
    Accessible.name: text

    // The widest of the ten digits in this font.
    readonly property real digitWidth: {
        let widest = 0
        for (let digit = 0; digit <= 9; ++digit) widest = Math.max(widest, metrics.advanceWidth(String(digit)))
        return Math.ceil(widest)
    }
    FontMetrics { id: metrics; font: tabular.font }

    Repeater {
        model: tabular.text.split("")
        Label {
            required property string modelData
            text: modelData
            font: tabular.font
            color: tabular.color
            width: modelData >= "0" && modelData <= "9" ? tabular.digitWidth : implicitWidth
            horizontalAlignment: Text.AlignHCenter
            Accessible.ignored: true
        }
    }
}
