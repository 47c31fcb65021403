.pragma library

// Arrow keys move the keyboard focus among the controls of one container
// (the navigation rail or bar, a page's cards, a list, a group of choices),
// in the order Tab takes, and never out of it.

function contains(container, item) {
    for (let up = item; up; up = up.parent) {
        if (up === container) return true
    }
    return false
}

// Moves the focus to the next (or previous) control inside `container`;
// false when the focus is not inside it or has nowhere to go there.
function step(container, forward) {
    const window = container.Window.window
    const from = window ? window.activeFocusItem : null
    if (!from || !contains(container, from)) return false
    const next = from.nextItemInFocusChain(forward)
    if (!next || next === from || !contains(container, next)) return false
    next.forceActiveFocus(forward ? Qt.TabFocusReason : Qt.BacktabFocusReason)
    return true
}
