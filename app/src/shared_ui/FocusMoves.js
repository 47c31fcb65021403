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

// Moves the focus from `from` (the window's active focus item, which the
// caller reads: a library has no attached properties) to the next (or
// previous) control inside `container`; false when the focus is not inside
// it or has nowhere to go there.
function step(container, from, forward) {
    if (!from || !contains(container, from)) return false
    const next = from.nextItemInFocusChain(forward)
    if (!next || next === from || !contains(container, next)) return false
    next.forceActiveFocus(forward ? Qt.TabFocusReason : Qt.BacktabFocusReason)
    return true
}
