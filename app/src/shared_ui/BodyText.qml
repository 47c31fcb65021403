import QtQuick
import QtQuick.Controls.Material
import Quorix.App

// Running text of cards and screens: wraps, never clips.
Label {
    wrapMode: Text.Wrap
    color: AppTheme.onSurfaceVariant
    font.pixelSize: 14
    lineHeight: 1.15
}
