#pragma once

#include <QByteArray>
#include <QString>

// Signs the program at path as the publisher does before publishing it, in
// the form the build's code-signature check verifies. On Linux that is the
// signature the host backend appends; a Windows program carries the system's
// own signature, which needs a code-signing certificate that tests cannot
// make, so there it returns false.
bool signAsPublisher(const QString &path, const QByteArray &privateKeyPem);
