/*
 * Puts text on the system clipboard, if there is one.
 */
#include "clipboard_text.h"

#include <QClipboard>
#include <QGuiApplication>

void ClipboardText::copy(const QString& text) {
    if (QClipboard* clipboard = QGuiApplication::clipboard()) clipboard->setText(text);
}
