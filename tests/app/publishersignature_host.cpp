/*
 * Hands the request straight to the host backend's signer and returns its result unchanged.
 */
#include "publishersignature.h"

#include "platform/host/hostcodesign.h"

bool signAsPublisher(const QString &path, const QByteArray &privateKeyPem)
{
    return platform::HostCodeSign::sign(path, privateKeyPem);
}
