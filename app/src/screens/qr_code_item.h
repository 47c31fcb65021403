// A connection QR code as the service draws it (SVG whose view box counts
// modules, quiet zone included), in a square of the side it is given (the
// dialog gives 240), on a white ground that extends the quiet zone to the
// item's edges. Painted crisp: every module a whole number of physical
// pixels, as long as that fills most of the square; a code too dense for
// that is scaled to the square instead of shrinking to a corner of it.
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
    // Whole physical pixels a module is drawn with at the current size; 0
    // when there is nothing to draw.
    Q_PROPERTY(int modulePixels READ modulePixels NOTIFY modulePixelsChanged)
    Q_PROPERTY(bool valid READ valid NOTIFY svgChanged)

public:
    // Whole-pixel modules must cover this share of the square's side.
    static constexpr qreal kMinimumWholePixelShare = 0.8;

    explicit QrCodeItem(QQuickItem* parent = nullptr);
    ~QrCodeItem() override;

    QString svg() const { return _svg; }
    void setSvg(const QString& svg);
    int modulePixels() const;
    bool valid() const;

    void paint(QPainter* painter) override;

Q_SIGNALS:
    void svgChanged();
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
