#pragma once

#include <QString>
#include <QStringList>

// The ways a secret can show up in a text made from a request: as typed,
// percent-encoded as a query or form value, in the forms QUrl prints that
// query in (pretty-decoded, fully decoded, for display), and with "+" for a
// blank as HTML forms write it.
QStringList secretForms(const QString &secret);

// The first of the secrets' forms that text holds, or an empty string.
QString findSecret(const QString &text, const QStringList &secrets);
