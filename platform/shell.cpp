/*
 * Finds where the program ends in a command string, by its closing quote or first blank.
 */
#include "platform/shell.h"

namespace platform {

void Shell::splitCommand(const QString &command, QString *program, QString *parameters)
{
    const QString text = command.trimmed();
    int end = 0;
    if (text.startsWith(QLatin1Char('"'))) {
        end = text.indexOf(QLatin1Char('"'), 1);
        // Without a closing quote the whole text becomes the program, with no parameters.
        end = end < 0 ? text.size() : end + 1;
    } else {
        end = text.indexOf(QLatin1Char(' '));
        if (end < 0)
            end = text.size();
    }
    *program = text.left(end);
    program->remove(QLatin1Char('"'));
    *parameters = text.mid(end).trimmed();
}

} // namespace platform
