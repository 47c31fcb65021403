// The colours and shapes of the dark theme, one place for every screen.
#pragma once

#include <QColor>
#include <QObject>
#include <QtQml/qqmlregistration.h>

// Offers the dark theme's colours and corner radii to QML through a singleton. The values are
// fixed in static getters, so C++ code can read them without an instance, and the properties are
// constant because nothing changes them at run time.
class AppTheme : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

    Q_PROPERTY(QColor seed READ seed CONSTANT)
    Q_PROPERTY(QColor primary READ primary CONSTANT)
    Q_PROPERTY(QColor secondary READ secondary CONSTANT)
    Q_PROPERTY(QColor surface READ surface CONSTANT)
    Q_PROPERTY(QColor container READ container CONSTANT)
    Q_PROPERTY(QColor highestContainer READ highestContainer CONSTANT)
    Q_PROPERTY(QColor background READ background CONSTANT)
    Q_PROPERTY(QColor error READ error CONSTANT)
    Q_PROPERTY(QColor onSurface READ onSurface CONSTANT)
    Q_PROPERTY(int cardRadius READ cardRadius CONSTANT)
    Q_PROPERTY(int controlRadius READ controlRadius CONSTANT)

public:
    using QObject::QObject;

    // Written as 0xAARRGGBB, but this QColor constructor ignores the alpha byte and gives an
    // opaque colour; a translucent one would need QColor::fromRgba().
    static QColor seed() { return QColor(0xFF3861EC); }
    static QColor primary() { return QColor(0xFF3861EC); }
    static QColor secondary() { return QColor(0xFF4ED8B4); }
    static QColor surface() { return QColor(0xFF171E2C); }
    static QColor container() { return QColor(0xFF252D40); }
    static QColor highestContainer() { return QColor(0xFF222B42); }
    static QColor background() { return QColor(0xFF0D111B); }
    // The dark scheme's error tone; readable on the dark surfaces above.
    static QColor error() { return QColor(0xFFFFB4AB); }
    static QColor onSurface() { return QColor(0xFFE2E2E9); }
    // Radii are plain numbers in QML's device-independent pixels.
    static int cardRadius() { return 18; }
    static int controlRadius() { return 14; }
};
