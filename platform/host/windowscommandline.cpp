/*
 * Walks the text once, gathering characters in current and pushing them to arguments at each
 * unquoted blank and at the end.
 */
#include "platform/host/windowscommandline.h"

namespace platform {

QStringList splitWindowsCommandLine(const QString &text)
{
    QStringList arguments;
    QString current;
    bool inArgument = false;
    bool quoted = false;
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('\\')) {
            int backslashes = 0;
            while (i < text.size() && text.at(i) == QLatin1Char('\\')) {
                ++backslashes;
                ++i;
            }
            inArgument = true;
            if (i < text.size() && text.at(i) == QLatin1Char('"')) {
                // Three backslashes before a quote give one backslash (3 / 2) and, the count being
                // odd, a literal quote. i stays on the quote, which the loop's increment then
                // passes.
                current += QString(backslashes / 2, QLatin1Char('\\'));
                if (backslashes % 2 == 1)
                    current += QLatin1Char('"');
                else
                    quoted = !quoted;
            } else {
                current += QString(backslashes, QLatin1Char('\\'));
                // The inner loop stopped one past the run, so without this step the increment
                // would skip that character.
                --i;
            }
        } else if (c == QLatin1Char('"')) {
            // Set here so that a bare pair of quotes still yields an empty argument.
            inArgument = true;
            quoted = !quoted;
        } else if ((c == QLatin1Char(' ') || c == QLatin1Char('\t')) && !quoted) {
            if (inArgument)
                arguments << current;
            current.clear();
            inArgument = false;
        } else {
            inArgument = true;
            current += c;
        }
    }
    if (inArgument)
        arguments << current;
    return arguments;
}

} // namespace platform
