/*
 * Reads the kernel's summed-up memory map of one process and picks out the totals by their labels,
 * in the KiB the kernel prints.
 */
#include "processmemory.h"

#include <QFile>
#include <QList>

ProcessMemory ProcessMemory::of(qint64 pid)
{
    ProcessMemory memory;
    QFile file(QStringLiteral("/proc/%1/smaps_rollup").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return memory;
    // "Rss:               12345 kB"
    const QList<QByteArray> lines = file.readAll().split('\n');
    for (const QByteArray &line : lines) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        // Splitting at the final newline leaves an empty last line, which has no second field to
        // read.
        if (fields.size() < 2)
            continue;
        const qint64 value = fields.at(1).toLongLong();
        // Private memory is a sum: 300 clean and 1200 dirty give 1500.
        if (fields.first() == "Rss:")
            memory.rss = value;
        else if (fields.first() == "Pss:")
            memory.pss = value;
        else if (fields.first() == "Private_Clean:" || fields.first() == "Private_Dirty:")
            memory.privateKiB += value;
    }
    return memory;
}
