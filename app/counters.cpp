/*
 * Dates a month's daily totals by list position; a short list leaves the later days out of the
 * map.
 */
#include "app/counters.h"

QMap<QDate, qulonglong> monthDays(const QList<qulonglong> &daysTotals, const QDate &today)
{
    QMap<QDate, qulonglong> days;
    const int count = qMin(daysTotals.size(), today.daysInMonth());
    for (int i = 0; i < count; ++i)
        days.insert(QDate(today.year(), today.month(), i + 1), daysTotals.at(i));
    return days;
}
