#include "common/plot.h"

#include "common/byteamount.h"
#include "common/identity.h"

#include <QFontMetricsF>
#include <QLinearGradient>
#include <QLocale>
#include <QPainter>
#include <QPolygonF>

#include <algorithm>
#include <cmath>

namespace {

QRectF scaleNumberBox(const QFontMetricsF &metrics, qreal y, const QString &text)
{
    // Right-aligned at x 15; a four-digit number is wider than that and would
    // lose its first digit at the widget's edge, so its box grows to the right.
    return QRectF(0, y, std::max<qreal>(15, metrics.horizontalAdvance(text)), 15);
}

void drawScaleNumber(QPainter &painter, qreal y, const QString &text)
{
    painter.drawText(scaleNumberBox(QFontMetricsF(painter.font()), y, text), Qt::AlignRight | Qt::AlignVCenter, text);
}

} // namespace

Plot::Plot(QWidget *parent)
    : QFrame(parent)
{
}

void Plot::setData(const QMap<QDate, qulonglong> &data)
{
    this->data = data;
    repaint();
}

void Plot::paintEvent(QPaintEvent *)
{
    const qreal W = width();
    const qreal H = height();
    const QColor dimWhite(255, 255, 255, 125);

    QPainter painter(this);
    painter.setFont(makeFont(QStringLiteral("Arial"), 8, false));
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(dimWhite);
    painter.drawLine(QLineF(20, H - 20, W, H - 20));

    const int n = data.size();
    if (n < 2)
        return;

    const QRectF area(47, 4, W - 74, H - 28);
    const qreal step = area.width() / (n - 1);

    qulonglong max = 0;
    qulonglong sum = 0;
    for (qulonglong value : data) {
        max = std::max(max, value);
        sum += value;
    }
    const qulonglong average = sum / qulonglong(n);

    QPolygonF points;
    points.reserve(n + 3);
    int i = 0;
    for (qulonglong value : data) {
        const qreal x = area.x() + i * step;
        const qreal y = max > 0 ? area.bottom() - area.height() * (qreal(value) / qreal(max)) : area.bottom();
        points << QPointF(x, y);
        ++i;
    }

    // With every value 0 the average has no height to be drawn at.
    if (max > 0) {
        painter.setPen(QPen(dimWhite, 1, Qt::DashLine, Qt::SquareCap, Qt::BevelJoin));
        const qreal yAverage = area.bottom() - area.height() * (qreal(average) / qreal(max));
        painter.drawLine(QLineF(20, yAverage, W, yAverage));
    }

    QPolygonF fill = points;
    fill << QPointF(points.last().x(), area.bottom()) << QPointF(points.first().x(), area.bottom()) << points.first();
    QLinearGradient gradient(W / 2, area.y(), W / 2, area.y() + area.height());
    gradient.setColorAt(0, QColor(255, 255, 255, 80));
    gradient.setColorAt(1, QColor(255, 255, 255, 0));
    painter.setPen(Qt::NoPen);
    painter.setBrush(gradient);
    painter.drawPolygon(fill);

    painter.setPen(QPen(Qt::white, 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawPolyline(points);
    painter.setBrush(Qt::transparent);
    for (const QPointF &point : qAsConst(points))
        painter.drawEllipse(point, 2, 2);

    painter.setPen(dimWhite);
    painter.translate(0, H - 18);
    const QLocale english(QLocale::English);
    const QDate first = data.firstKey();
    const QDate last = data.lastKey();
    painter.drawText(QRectF(20, 0, 20, 18), Qt::AlignCenter, english.toString(first, QStringLiteral("MMM")));
    if (last.month() != first.month())
        painter.drawText(QRectF(W - 20, 0, 20, 18), Qt::AlignCenter, english.toString(last, QStringLiteral("MMM")));

    // On a chart too narrow for any label box the step would be 0 or less.
    const int every = std::max(1, int(std::ceil(n / (area.width() / 14))));
    const QList<QDate> days = data.keys();
    for (int index = 0; index < n - every; index += every) {
        painter.drawText(QRectF(points.at(index).x() - 7, 0, 14, 18), Qt::AlignCenter,
                         QString::number(days.at(index).day()));
    }
    painter.drawText(QRectF(points.last().x() - 7, 0, 14, 18), Qt::AlignCenter, QString::number(last.day()));

    if (max == 0)
        return;

    qreal top = qreal(max);
    qreal half = qreal(max) * 0.5;
    int steps = 0;
    do {
        top *= 0.0009765625;
        half *= 0.0009765625;
        ++steps;
    } while (half > 999);
    painter.drawText(QRectF(0, 0, 20, 18), Qt::AlignLeft | Qt::AlignVCenter, byteUnit(steps));

    painter.resetTransform();
    drawScaleNumber(painter, 0, QString::number(top, 'f', 0));
    drawScaleNumber(painter, area.height() * 0.5, QString::number(half, 'f', 0));
    drawScaleNumber(painter, H - 27.5, QStringLiteral("0"));
}

