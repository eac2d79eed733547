#pragma once

#include <QFrame>

class Plot;
class QLabel;

// The usage panel of the main screen: the hourly average and the month's
// total as text above the daily chart. A left click asks for fresh counters.
class TrafficFrame : public QFrame
{
    Q_OBJECT

public:
    explicit TrafficFrame(QWidget *parent = nullptr);

    // The chart; the owner sets its data.
    Plot *plot;

signals:
    void updateClicked();

public slots:
    void setHourlySavings(qulonglong traffic);
    void setMonthSavings(qulonglong traffic);

protected:
    void mousePressEvent(QMouseEvent *event) override;

private:
    QLabel *hourlyLabel;
    QLabel *monthLabel;
};
