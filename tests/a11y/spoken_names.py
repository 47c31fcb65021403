"""What a screen reader says for an object, judged: every control has a
name, in Russian, that is not the identifier of its icon."""

import re

import pyatspi

# Names that stay as they are in a Russian sentence: the product, the
# platforms, the external client, and the technical words the screens use.
PROPER_NAMES = re.compile(
    r"Quorix|Vezuzi|Vizidu|Karing|VPN|TUN|Windows|macOS|Linux|Android|iPhone|iPad|iOS|QR|sing-box",
    re.IGNORECASE)
EMAIL = re.compile(r"[\w.+-]+@[\w-]+(\.[\w-]+)+")
# An icon font's ligature ("arrow_back", "more_vert") or a key ("page-back").
IDENTIFIER = re.compile(r"^[a-z0-9]+([_-][a-z0-9]+)*$")
CYRILLIC = re.compile(r"[А-Яа-яЁё]")
LATIN = re.compile(r"[A-Za-z]")


# Qt 6.4 reports neither the disabled state of a Qt Quick control nor its
# busy state; the program's controls say them in their description.
DISABLED = "Недоступно"


def spoken_name(node):
    """What a screen reader says a control is. Qt 6.4 gives a password field
    no name: its label is its description."""
    if node.role == pyatspi.ROLE_PASSWORD_TEXT and not node.name.strip():
        return node.description.split(". ")[0]
    return node.name


def name_problem(name):
    """Why a screen reader's name is wrong, or None."""
    name = name.strip()
    if not name:
        return "has no name"
    if IDENTIFIER.match(name):
        return f"is named by an identifier ({name!r})"
    if not CYRILLIC.search(name):
        rest = PROPER_NAMES.sub("", EMAIL.sub("", name))
        if LATIN.search(rest):
            return f"is named in English ({name!r})"
    return None


def problems_of(nodes):
    """Every interactive object shown with a name a user cannot act on."""
    found = []
    for node in nodes:
        if node.interactive:
            why = name_problem(spoken_name(node))
            if why:
                found.append(f"{node!r} {why}")
    return found


def focusable_controls(nodes):
    """The controls Tab must reach: shown, enabled, taking focus, and not a
    page that holds controls (a page takes the focus for its controls)."""
    controls = [node for node in nodes if node.interactive and node.has(pyatspi.STATE_FOCUSABLE)
                and node.has(pyatspi.STATE_ENABLED) and node.has(pyatspi.STATE_SENSITIVE)
                and DISABLED not in node.description.split(". ")]
    return [node for node in controls
            if not any(other.path.startswith(node.path + "/") for other in controls)]
