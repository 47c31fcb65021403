import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quorix.App

// The scrolling body of a page: its children stacked top to bottom, never
// wider than 960 and centred on wide windows.
Flickable {
    id: list
    property int topInset: 8
    property int bottomInset: 24
    // Pages are at most 960 wide; a narrower column reads better for some.
    property int maxContentWidthOverride: 0
    readonly property int maxContentWidth: maxContentWidthOverride > 0 ? maxContentWidthOverride : 960
    readonly property real sideInset: Math.max(12, (width - maxContentWidth) / 2)
    // Lets the page be dragged even when it fits (where refresh is offered).
    property bool alwaysScrollable: false
    // Space between the cards.
    property int spacing: 10
    default property alias children_: column.data

    contentWidth: width
    contentHeight: column.implicitHeight + topInset + bottomInset
    boundsBehavior: Flickable.StopAtBounds
    clip: true
    flickableDirection: Flickable.VerticalFlick
    interactive: alwaysScrollable || contentHeight > height

    // Up and Down move among the page's controls (a control that uses
    // them itself, as a drop-down does, keeps them).
    Keys.onUpPressed: event => event.accepted = FocusMoves.step(list, list.Window.activeFocusItem, false)
    Keys.onDownPressed: event => event.accepted = FocusMoves.step(list, list.Window.activeFocusItem, true)

    ScrollBar.vertical: ScrollBar { policy: list.contentHeight > list.height ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff }

    ColumnLayout {
        id: column
        x: list.sideInset
        y: list.topInset
        width: list.width - 2 * list.sideInset
        spacing: list.spacing
    }
}
