/*
 * Adds JSON objects to a log file, one per line, and reads them back. Both directions open the
 * file afresh and hold one mutex, which keeps threads of this process apart.
 */
#include "platform/host/hostjournal.h"

#include "platform/statefolder.h"

#include <QDateTime>
#include <QFile>
#include <QJsonDocument>
#include <QMutex>
#include <QMutexLocker>

namespace platform {

namespace {

QMutex &journalLock()
{
    static QMutex lock;
    return lock;
}

} // namespace

QString journalPath()
{
    return stateFolder() + QStringLiteral("/journal.log");
}

void appendToJournal(QJsonObject entry)
{
    // insert() replaces a "time" the caller may have set.
    entry.insert(QStringLiteral("time"), QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs));
    // Compact output has no line breaks, so the added one is the only one in the line.
    const QByteArray line = QJsonDocument(entry).toJson(QJsonDocument::Compact) + '\n';
    QMutexLocker locker(&journalLock());
    QFile file(journalPath());
    if (file.open(QIODevice::WriteOnly | QIODevice::Append))
        file.write(line); // one write a line, so that other processes never split it
}

QList<QJsonObject> journalEntries()
{
    QMutexLocker locker(&journalLock());
    QFile file(journalPath());
    QList<QJsonObject> entries;
    if (!file.open(QIODevice::ReadOnly))
        return entries;
    while (!file.atEnd()) {
        const QJsonDocument line = QJsonDocument::fromJson(file.readLine());
        if (line.isObject())
            entries << line.object();
    }
    return entries;
}

} // namespace platform
