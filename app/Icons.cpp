/*
 * Paints the icons at run time on transparent pixmaps, so a QGuiApplication must exist before the
 * first call. The film strip is drawn by one helper at whatever size is asked for; the warning
 * sign has a fixed size.
 */
#include "app/Icons.h"

#include <QPainter>
#include <QPixmap>

namespace korvane {

namespace {

QPixmap filmStrip(int size) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // All coordinates are on a 16 x 16 grid: at size 48 a unit is 3 pixels, and the strip's body
    // is 42 x 36 at (3, 6).
    const qreal unit = size / 16.0;
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0x30, 0x3a, 0x4a));
    painter.drawRoundedRect(QRectF(1 * unit, 2 * unit, 14 * unit, 12 * unit), unit, unit);
    painter.setBrush(QColor(0xf2, 0xf2, 0xf2));
    // The holes start at 2.5, 5.5, 8.5 and 11.5 units; the last ends at 13, inside the body's edge
    // at 15.
    for (int i = 0; i < 4; ++i) {
        painter.drawRect(QRectF((2.5 + 3 * i) * unit, 3 * unit, 1.5 * unit, 1.5 * unit));
        painter.drawRect(QRectF((2.5 + 3 * i) * unit, 11.5 * unit, 1.5 * unit, 1.5 * unit));
    }
    painter.setBrush(QColor(0x4f, 0xa3, 0xe0));
    painter.drawRect(QRectF(3 * unit, 5.5 * unit, 4.5 * unit, 5 * unit));
    painter.setBrush(QColor(0xf0, 0xa0, 0x30));
    painter.drawRect(QRectF(8.5 * unit, 5.5 * unit, 4.5 * unit, 5 * unit));
    return pixmap;
}

} // namespace

QIcon ProgramIcon() {
    QIcon icon;
    // Each size is painted afresh, so its edges stay sharper than in one scaled picture.
    for (int size : {16, 32, 48, 64, 128})
        icon.addPixmap(filmStrip(size));
    return icon;
}

QIcon RowIcon() {
    return QIcon(filmStrip(16));
}

QIcon MissingFileIcon() {
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0xd0, 0x30, 0x30));
    painter.drawEllipse(QRectF(1, 1, 14, 14));
    painter.setBrush(Qt::white);
    painter.drawRect(QRectF(7, 3.5, 2, 6.5));
    painter.drawRect(QRectF(7, 11, 2, 2));
    return QIcon(pixmap);
}

} // namespace korvane
