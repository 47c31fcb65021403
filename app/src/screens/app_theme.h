// The colours and shapes of the dark theme, one place for every screen:
// what the screens' QML reads as the AppTheme singleton.
#pragma once

#include <QColor>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

class AppTheme : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

    Q_PROPERTY(QColor seed READ seed CONSTANT)
    Q_PROPERTY(QColor primary READ primary CONSTANT)
    Q_PROPERTY(QColor onPrimary READ onPrimary CONSTANT)
    Q_PROPERTY(QColor secondary READ secondary CONSTANT)
    Q_PROPERTY(QColor surface READ surface CONSTANT)
    Q_PROPERTY(QColor container READ container CONSTANT)
    Q_PROPERTY(QColor highestContainer READ highestContainer CONSTANT)
    Q_PROPERTY(QColor background READ background CONSTANT)
    Q_PROPERTY(QColor error READ error CONSTANT)
    Q_PROPERTY(QColor onSurface READ onSurface CONSTANT)
    Q_PROPERTY(QColor onSurfaceVariant READ onSurfaceVariant CONSTANT)
    Q_PROPERTY(QColor outline READ outline CONSTANT)
    Q_PROPERTY(QColor cardOutline READ cardOutline CONSTANT)
    Q_PROPERTY(QColor navigationIndicator READ navigationIndicator CONSTANT)
    Q_PROPERTY(int cardRadius READ cardRadius CONSTANT)
    Q_PROPERTY(int controlRadius READ controlRadius CONSTANT)
    Q_PROPERTY(int filledButtonHeight READ filledButtonHeight CONSTANT)
    Q_PROPERTY(int outlinedButtonHeight READ outlinedButtonHeight CONSTANT)
    Q_PROPERTY(int themeAnimationMs READ themeAnimationMs CONSTANT)
    // The loading mark of the start, the style's busy indicator's size.
    Q_PROPERTY(int loadingMarkSize READ loadingMarkSize CONSTANT)
    Q_PROPERTY(qreal loadingMarkStroke READ loadingMarkStroke CONSTANT)
    // The family of the icon font; loaded from the module's resources on
    // first use.
    Q_PROPERTY(QString iconFontFamily READ iconFontFamily CONSTANT)

public:
    using QObject::QObject;

    static QColor seed() { return QColor(0xFF3861EC); }
    static QColor primary() { return QColor(0xFF3861EC); }
    static QColor onPrimary() { return QColor(0xFFFFFFFF); }
    static QColor secondary() { return QColor(0xFF4ED8B4); }
    static QColor surface() { return QColor(0xFF171E2C); }
    static QColor container() { return QColor(0xFF252D40); }
    static QColor highestContainer() { return QColor(0xFF222B42); }
    static QColor background() { return QColor(0xFF0D111B); }
    // The dark scheme's error tone; readable on the dark surfaces above.
    static QColor error() { return QColor(0xFFFFB4AB); }
    static QColor onSurface() { return QColor(0xFFE2E2E9); }
    static QColor onSurfaceVariant() { return QColor(0xFFC4C6D0); }
    static QColor outline() { return QColor(0xFF8E9099); }
    // Cards draw a thin outline at 45 % opacity.
    static QColor cardOutline() {
        QColor color = outline();
        color.setAlphaF(0.45F);
        return color;
    }
    // The selected destination's pill: the primary colour at 20 %.
    static QColor navigationIndicator() {
        QColor color = primary();
        color.setAlphaF(0.20F);
        return color;
    }
    static int cardRadius() { return 18; }
    static int controlRadius() { return 14; }
    static int filledButtonHeight() { return 50; }
    static int outlinedButtonHeight() { return 48; }
    static int themeAnimationMs() { return 200; }
    static int loadingMarkSize() { return 48; }
    static qreal loadingMarkStroke() { return 4; }
    static QString iconFontFamily();
};
