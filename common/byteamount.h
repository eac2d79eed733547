#pragma once

#include <QString>

// Byte counts as the usage panel shows them: divided by 1024 at least once
// and then until the value is at most 999, so the smallest unit is "KB".
struct ByteAmount
{
    double value;
    QString unit;
};

ByteAmount scaleBytes(double bytes);
// The unit after dividing `steps` times by 1024 ("KB" for one step).
QString byteUnit(int steps);
