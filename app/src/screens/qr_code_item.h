// A connection QR code as the service draws it (SVG whose view box counts
// modules, quiet zone included), painted crisp: every module is a whole
// number of physical pixels, at least four, on a white ground that extends
// the quiet zone to the item's edges.
#pragma once

#include <QQuickPaintedItem>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <memory>

class QSvgRenderer;

class QrCodeItem : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT

    // The SVG document's text.
    Q_PROPERTY(QString svg READ svg WRITE setSvg NOTIFY svgChanged)
    // The side the layout should give the item: 240 unless the code needs
    // more for four physical pixels a module.
    Q_PROPERTY(qreal preferredSide READ preferredSide NOTIFY preferredSideChanged)
    // Whole physical pixels a module is drawn with at the current size; 0
    // when there is nothing to draw.
    Q_PROPERTY(int modulePixels READ modulePixels NOTIFY modulePixelsChanged)
    Q_PROPERTY(bool valid READ valid NOTIFY svgChanged)

public:
    static constexpr qreal kDefaultSide = 240;
    static constexpr int kMinimumModulePixels = 4;

    explicit QrCodeItem(QQuickItem* parent = nullptr);
    ~QrCodeItem() override;

    QString svg() const { return _svg; }
    void setSvg(const QString& svg);
    qreal preferredSide() const;
    int modulePixels() const;
    bool valid() const;

    void paint(QPainter* painter) override;

Q_SIGNALS:
    void svgChanged();
    void preferredSideChanged();
    void modulePixelsChanged();

protected:
    void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;
    void itemChange(ItemChange change, const ItemChangeData& value) override;

private:
    qreal devicePixelRatio() const;
    // Modules across, from the view box.
    int moduleCount() const;

    QString _svg;
    std::unique_ptr<QSvgRenderer> _renderer;
};
