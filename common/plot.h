#pragma once

#include <QDate>
#include <QFrame>
#include <QMap>

// The daily traffic chart of the usage panel: one point per day, in date
// order, with the average as a dashed line and a byte scale at the left.
class Plot : public QFrame
{
    Q_OBJECT

public:
    explicit Plot(QWidget *parent = nullptr);

public slots:
    // Replaces the data and repaints at once.
    void setData(const QMap<QDate, qulonglong> &data);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QMap<QDate, qulonglong> data;
};
