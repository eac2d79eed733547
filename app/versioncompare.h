#pragma once

#include <QString>

// Versions are compared by their digits: the text without its dots, read as
// one decimal number ("3.0.9" is 309, "3.0.10" is 3010, "3.1" is 31). A text
// that does not read as a number counts as 0.
qint64 versionNumber(const QString &version);

// Whether the published version is offered to a client running the given
// version: when it is not older, equal included.
bool isUpdateOffered(const QString &published, const QString &running);

// The download window's percentage: received of total, truncated. While the
// total is unknown (Qt reports -1 or 0) it is 0.
uint downloadPercent(qint64 bytesReceived, qint64 bytesTotal);
