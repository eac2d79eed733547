#include "fuzz/fuzzsupport.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <cstdlib>

namespace fuzz {

namespace {

void dropMessage(QtMsgType type, const QMessageLogContext &, const QString &)
{
    if (type == QtFatalMsg)
        std::abort();
}

} // namespace

void setUp()
{
    static int argc = 1;
    static char name[] = "norvane-fuzz";
    static char *argv[] = {name, nullptr};
    if (QCoreApplication::instance())
        return;
    qInstallMessageHandler(dropMessage);
    // Kept to the end of the process, as the fuzzer never returns.
    new QCoreApplication(argc, argv);
}

QString scratchFolder()
{
    static QTemporaryDir folder;
    return folder.path();
}

} // namespace fuzz
