#pragma once

#include <QString>
#include <QStringList>

// After the uninstaller has exited, the command interpreter removes what is
// left of the installation folder, the uninstaller's own program among it.
namespace SelfRemoval {

// The folder the self-removal may remove, in the system's form, or an empty
// string when it must not run. It runs only on the installation folder, and
// only when the uninstaller runs from there (a copy started from elsewhere,
// say a downloads folder, removes nothing): installDir must be an absolute
// path to a real folder (not a link) that is programFolder. Even then it
// never removes a file-system root, a home folder (the user's own, or one
// beside it), or any of protectedFolders (the system's special folders), or
// a folder that holds one of these.
QString folder(const QString &installDir, const QString &programFolder, const QStringList &protectedFolders);

// The command interpreter's parameters: a few seconds' wait for this process
// to end, then the removal of folder (as folder() returns it).
QString parameters(const QString &folder);

// Where the command interpreter runs: the folder's parent. A process's
// working folder cannot be removed on Windows, and the uninstaller's own is
// the folder being removed, which the interpreter would otherwise inherit.
// (Wine, like Linux, removes a working folder: only Windows shows this.)
QString workingFolder(const QString &folder);

} // namespace SelfRemoval
