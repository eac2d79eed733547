/*
 * Lists the spellings a secret can take in a URL or form and searches a text for them, secret by
 * secret, with case-sensitive matching.
 */
#include "secretforms.h"

#include <QUrl>

QStringList secretForms(const QString &secret)
{
    const QString encoded = QString::fromLatin1(QUrl::toPercentEncoding(secret));
    const QString prefix = QStringLiteral("k=");
    const QUrl probe(QStringLiteral("http://h/?") + prefix + encoded, QUrl::TolerantMode);
    const QString display = probe.toDisplayString();
    // For "a b" three forms are left after duplicates go: "a b", "a%20b" and "a+b". A real plus
    // sign is already %2B when blanks become "+".
    QStringList forms{secret,
                      encoded,
                      encoded.toLower(),
                      probe.query(QUrl::PrettyDecoded).mid(prefix.size()),
                      probe.query(QUrl::FullyDecoded).mid(prefix.size()),
                      probe.query(QUrl::FullyEncoded).mid(prefix.size()),
                      display.mid(display.indexOf(prefix) + prefix.size()),
                      QString::fromLatin1(QUrl::toPercentEncoding(secret, " ")).replace(QLatin1Char(' '), QLatin1Char('+'))};
    forms.removeDuplicates();
    return forms;
}

QString findSecret(const QString &text, const QStringList &secrets)
{
    for (const QString &secret : secrets) {
        for (const QString &form : secretForms(secret)) {
            if (text.contains(form))
                return form;
        }
    }
    return QString();
}
