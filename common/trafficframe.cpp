#include "common/trafficframe.h"

#include "common/byteamount.h"
#include "common/identity.h"
#include "common/plot.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QVBoxLayout>

namespace {

const QString &hourlyTemplate()
{
    static const QString text =
        QStringLiteral("<font style=\"color: rgb(255, 241, 187)\">Hourly Average: %1 %2</font>");
    return text;
}

const QString &monthTemplate()
{
    static const QString text = QStringLiteral("<font color=\"white\">This Month %1%2</font>");
    return text;
}

QString formatAmount(const QString &textTemplate, qulonglong traffic)
{
    const ByteAmount amount = scaleBytes(double(traffic));
    return textTemplate.arg(amount.value, 0, 'f', 1, QLatin1Char(' ')).arg(amount.unit);
}

} // namespace

TrafficFrame::TrafficFrame(QWidget *parent)
    : QFrame(parent)
    , plot(new Plot(this))
    , hourlyLabel(new QLabel(this))
    , monthLabel(new QLabel(this))
{
    setFont(makeFont(QStringLiteral("Arial"), 10, false));
    setObjectName(QStringLiteral("traffic_frame"));
    setCursor(Qt::PointingHandCursor);
    setToolTip(QStringLiteral("Click on the graph to update"));
    setStyleSheet(QStringLiteral("QFrame#traffic_frame {border: none;border-radius: 11px;"
                                 "background: qlineargradient(x1:0.5, y1:0, x2:0.5, y2:1, "
                                 "stop:0 rgb(88, 80, 253), stop:1 rgb(255, 59, 48));}"));

    auto *titleLabel = new QLabel(QStringLiteral("<font color=\"white\">Bandwidth traffic</font>"), this);
    titleLabel->setFont(makeFont(16, false));
    monthLabel->setFont(makeFont(16, false));
    hourlyLabel->setFont(makeFont(10, false));
    hourlyLabel->setObjectName(QStringLiteral("hourly_label"));
    monthLabel->setObjectName(QStringLiteral("month_label"));
    for (QLabel *label : {titleLabel, hourlyLabel, monthLabel})
        label->setAttribute(Qt::WA_TransparentForMouseEvents);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(11, 6, 11, 6);
    layout->setSpacing(0);

    auto *titleRow = new QHBoxLayout;
    titleRow->setContentsMargins(0, 0, 0, 0);
    titleRow->setSpacing(5);
    titleRow->addWidget(titleLabel);
    titleRow->addStretch();
    titleRow->addWidget(monthLabel);
    layout->addLayout(titleRow);

    auto *hourlyRow = new QHBoxLayout;
    hourlyRow->setContentsMargins(0, 0, 0, 0);
    hourlyRow->addWidget(hourlyLabel);
    layout->addLayout(hourlyRow);

    auto *separator = new QFrame(this);
    separator->setFixedHeight(1);
    separator->setStyleSheet(QStringLiteral("QFrame { border: 1px solid rgb(255, 215, 129); }"));
    layout->addSpacing(4);
    layout->addWidget(separator);
    layout->addSpacing(4);
    layout->addWidget(plot, 1);

    setHourlySavings(0);
    setMonthSavings(0);
}

void TrafficFrame::setHourlySavings(qulonglong traffic)
{
    hourlyLabel->setText(formatAmount(hourlyTemplate(), traffic));
}

void TrafficFrame::setMonthSavings(qulonglong traffic)
{
    monthLabel->setText(formatAmount(monthTemplate(), traffic));
}

void TrafficFrame::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        emit updateClicked();
        return;
    }
    QFrame::mousePressEvent(event);
}
