/*
 * Loads the SVG text into a renderer and paints it as a centred square. setSvg fills the renderer;
 * moduleCount and modulePixels are worked out afresh on each call from its view box, the item's
 * size and the window's pixel ratio. Since no result is stored, a change to any of these inputs
 * has to be announced by hand, which setSvg, geometryChange and itemChange do.
 */
#include "qr_code_item.h"

#include <QPainter>
#include <QQuickWindow>
#include <QSvgRenderer>

#include <algorithm>
#include <cmath>

QrCodeItem::QrCodeItem(QQuickItem* parent) : QQuickPaintedItem(parent), _renderer(std::make_unique<QSvgRenderer>()) {
    setAntialiasing(false);
    setFillColor(Qt::white);
}

QrCodeItem::~QrCodeItem() = default;

void QrCodeItem::setSvg(const QString& svg) {
    if (svg == _svg) return;
    _svg = svg;
    // Loaded before the signals go out, because valid and modulePixels read the renderer and a
    // binding may ask for them at once.
    _renderer->load(svg.toUtf8());
    Q_EMIT svgChanged();
    Q_EMIT modulePixelsChanged();
    update();
}

bool QrCodeItem::valid() const { return _renderer->isValid() && moduleCount() > 0; }

int QrCodeItem::moduleCount() const {
    if (!_renderer->isValid()) return 0;
    const QRectF box = _renderer->viewBoxF();
    return static_cast<int>(std::ceil(std::max(box.width(), box.height())));
}

// Falls back to 1.0 until the item is in a window; itemChange announces the new value when the
// scene changes.
qreal QrCodeItem::devicePixelRatio() const { return window() ? window()->effectiveDevicePixelRatio() : 1.0; }

int QrCodeItem::modulePixels() const {
    const int modules = moduleCount();
    if (modules <= 0) return 0;
    const qreal side = std::min(width(), height()) * devicePixelRatio();
    // Rounded down so the code never outgrows the square: 33 modules in 240 units at ratio 1.5
    // give 360 / 33 = 10.9, so 10 pixels each.
    return static_cast<int>(std::floor(side / modules));
}

void QrCodeItem::paint(QPainter* painter) {
    const int modules = moduleCount();
    const int pixels = modulePixels();
    if (modules <= 0) return;
    const qreal ratio = devicePixelRatio();
    const qreal side = std::min(width(), height());
    // Whole physical pixels per module, centred; what is left around it is
    // the white ground (fill colour), which only widens the quiet zone.
    // Too dense for that to fill the square, the code fills it scaled.
    const qreal wholePixels = modules * pixels / ratio;
    // At ratio 1 and side 240, 33 modules of 7 pixels make 231, above the 192 required, and stay
    // crisp; 130 modules of 1 pixel make 130, so the code is stretched to 240.
    const qreal drawn = wholePixels >= side * kMinimumWholePixelShare ? wholePixels : side;
    // Rounded in physical pixels and converted back, as a fractional offset would put module edges
    // between pixels.
    const qreal left = std::round((width() - drawn) / 2 * ratio) / ratio;
    const qreal top = std::round((height() - drawn) / 2 * ratio) / ratio;
    painter->setRenderHint(QPainter::Antialiasing, false);
    _renderer->render(painter, QRectF(left, top, drawn, drawn));
}

void QrCodeItem::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) {
    QQuickPaintedItem::geometryChange(newGeometry, oldGeometry);
    // A mere move is left out, since the position plays no part in modulePixels.
    if (newGeometry.size() != oldGeometry.size()) Q_EMIT modulePixelsChanged();
}

void QrCodeItem::itemChange(ItemChange change, const ItemChangeData& value) {
    QQuickPaintedItem::itemChange(change, value);
    if (change == ItemDevicePixelRatioHasChanged || change == ItemSceneChange) Q_EMIT modulePixelsChanged();
}
