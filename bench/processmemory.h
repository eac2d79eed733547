#pragma once

#include <QtGlobal>

// The memory of a running process, from /proc/<pid>/smaps_rollup, in KiB:
// resident (RSS), its proportional share of pages it shares with others
// (PSS), and the pages only it uses (private).
struct ProcessMemory
{
    qint64 rss = 0;
    qint64 pss = 0;
    qint64 privateKiB = 0;

    // All zero when the process cannot be read.
    static ProcessMemory of(qint64 pid);
};
