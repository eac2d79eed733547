#pragma once

#include <QDate>
#include <QList>
#include <QMap>

// The usage chart's points: value i (from 1) of daysTotals is day i of the
// month of today. Values beyond the month's last day have no date and are
// dropped.
QMap<QDate, qulonglong> monthDays(const QList<qulonglong> &daysTotals, const QDate &today);
