#include "app_theme.h"

#include <QFontDatabase>
#include <QStringList>

QString AppTheme::iconFontFamily() {
    // Once per process; the font ships in the QML module's resources.
    static const QString family = [] {
        const int id = QFontDatabase::addApplicationFont(QStringLiteral(":/qt/qml/Quorix/App/fonts/MaterialIcons-Regular.ttf"));
        const QStringList families = QFontDatabase::applicationFontFamilies(id);
        return families.isEmpty() ? QStringLiteral("Material Icons") : families.first();
    }();
    return family;
}
