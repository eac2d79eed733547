/*
 * Leaves the program untouched and returns false whatever the arguments.
 */
#include "publishersignature.h"

bool signAsPublisher(const QString &, const QByteArray &)
{
    return false;
}
