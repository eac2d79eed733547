#pragma once

#include <QString>
#include <QStringList>

namespace platform {

// Splits one command text the way Windows programs split their command line:
// blanks separate arguments, double quotes group them, 2n backslashes before a
// quote give n backslashes and a grouping quote, 2n+1 give n backslashes and
// a literal quote, other backslashes are literal.
QStringList splitWindowsCommandLine(const QString &text);

} // namespace platform
