/*
 * Turns a task name and a Windows command text into a desktop entry in the user's autostart
 * folder, and removes or reports such entries. The task name alone determines the file, so
 * creating, removing and querying all go through the same name check and path. For a new entry the
 * command is split into arguments, its program is mapped to a local path, and the whole is quoted
 * and then escaped for the Exec line.
 */
#include "platform/host/hostautostart.h"

#include "platform/host/windowscommandline.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTextStream>

namespace platform {

namespace {

QString autostartFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/autostart");
}

// Quotes only where needed. An empty argument becomes a pair of quotes, as it would otherwise
// vanish from the line. Inside the quotes four characters take a backslash: a$b becomes "a\$b".
QString quoteArgument(const QString &argument)
{
    static const QRegularExpression reserved(QStringLiteral("[\\s\"'\\\\><~|&;$*?#()`]"));
    if (!argument.isEmpty() && !reserved.match(argument).hasMatch())
        return argument;
    QString quoted = QStringLiteral("\"");
    for (const QChar c : argument) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            quoted += QLatin1Char('\\');
        quoted += c;
    }
    return quoted + QLatin1Char('"');
}

// The general escapes of a desktop entry's string values come on top of the
// Exec quoting, and "%" would start a field code.
QString escapeValue(const QString &value)
{
    QString escaped;
    for (const QChar c : value) {
        if (c == QLatin1Char('\\'))
            escaped += QStringLiteral("\\\\");
        else if (c == QLatin1Char('\n'))
            escaped += QStringLiteral("\\n");
        else if (c == QLatin1Char('\t'))
            escaped += QStringLiteral("\\t");
        else if (c == QLatin1Char('\r'))
            escaped += QStringLiteral("\\r");
        else if (c == QLatin1Char('%'))
            escaped += QStringLiteral("%%");
        else
            escaped += c;
    }
    return escaped;
}

} // namespace

QString HostAutostart::entryPath(const QString &task)
{
    // A slash, a backslash or a leading dot is refused, so a task name cannot lead out of the
    // autostart folder or name a hidden file.
    static const QRegularExpression plain(QStringLiteral("^[^/\\\\\\x00-\\x1f.][^/\\\\\\x00-\\x1f]*$"));
    if (!plain.match(task).hasMatch())
        return {};
    return autostartFolder() + QLatin1Char('/') + task + QStringLiteral(".desktop");
}

QString HostAutostart::localProgram(const QString &windowsPath)
{
    QString path = windowsPath;
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    // The drive goes only when a slash follows it: "C:\Tools\App.exe" becomes "/Tools/App.exe",
    // and then "/Tools/App" if only that exists. When neither exists, the ".exe" stays.
    static const QRegularExpression drive(QStringLiteral("^[A-Za-z]:(?=/)"));
    path.remove(drive);
    if (path.endsWith(QLatin1String(".exe"), Qt::CaseInsensitive) && !QFileInfo::exists(path)) {
        const QString bare = path.left(path.size() - 4);
        if (QFileInfo::exists(bare))
            return bare;
    }
    return path;
}

QString HostAutostart::execLine(const QString &program, const QStringList &arguments)
{
    QStringList parts{quoteArgument(program)};
    for (const QString &argument : arguments)
        parts << quoteArgument(argument);
    // Escaping must come after quoting, because a reader undoes the two in the reverse order. The
    // argument a$b is quoted as "a\$b" and written as "a\\$b".
    return escapeValue(parts.join(QLatin1Char(' ')));
}

bool HostAutostart::create(const QString &task, const QString &command)
{
    const QString path = entryPath(task);
    QStringList arguments = splitWindowsCommandLine(command);
    // Checked before takeFirst, which needs a list that is not empty.
    if (path.isEmpty() || arguments.isEmpty())
        return false;
    const QString program = localProgram(arguments.takeFirst());
    if (!QDir().mkpath(autostartFolder()))
        return false;
    // The text goes to a temporary file that replaces the entry only on commit, so a failed write
    // leaves an earlier entry as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text))
        return false;
    QTextStream out(&file);
    out.setCodec("UTF-8");
    out << "[Desktop Entry]\n"
        << "Type=Application\n"
        << "Name=" << escapeValue(task) << '\n'
        << "Exec=" << execLine(program, arguments) << '\n'
        << "Terminal=false\n"
        << "X-GNOME-Autostart-enabled=true\n";
    // The stream buffers its text; it must reach the file before the commit.
    out.flush();
    return file.commit();
}

bool HostAutostart::remove(const QString &task)
{
    const QString path = entryPath(task);
    return !path.isEmpty() && QFile::remove(path);
}

QByteArray HostAutostart::query(const QString &task)
{
    const QString path = entryPath(task);
    if (path.isEmpty() || !QFileInfo::exists(path))
        return {};
    // Only the entry's existence is looked at. The status and log-on mode are fixed text, not read
    // from the file.
    return QStringLiteral("\nFolder: \\\nTaskName:      \\%1\nStatus:        Ready\n"
                          "Logon Mode:    Interactive only\n")
        .arg(task)
        .toUtf8();
}

} // namespace platform
