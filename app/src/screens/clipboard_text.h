// Text the user asked to copy, put on the system clipboard for the QML
// screens (Qt Quick has no clipboard of its own).
#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

class ClipboardText : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;

    Q_INVOKABLE static void copy(const QString& text);
};
