#include "platform/host/hostcodesign.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>

#include <cstdio>

// norvane-sign --key private.pem <file>...
// Appends the signature made with the publisher's private key (PEM,
// unencrypted) to every file given. Exits with 1 when any file could not be
// signed; those files are left as they were.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("norvane-sign"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Appends the publisher's signature to programs."));
    parser.addHelpOption();
    const QCommandLineOption keyOption(QStringLiteral("key"),
                                       QStringLiteral("The publisher's private key (PEM, unencrypted)."),
                                       QStringLiteral("private.pem"));
    parser.addOption(keyOption);
    parser.addPositionalArgument(QStringLiteral("file"), QStringLiteral("Program to sign."),
                                 QStringLiteral("<file>..."));
    parser.process(app);

    const QStringList files = parser.positionalArguments();
    if (!parser.isSet(keyOption) || files.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(parser.helpText()));
        return 2;
    }

    QFile keyFile(parser.value(keyOption));
    if (!keyFile.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "norvane-sign: %s: %s\n", qPrintable(keyFile.fileName()),
                     qPrintable(keyFile.errorString()));
        return 2;
    }
    const QByteArray key = keyFile.readAll();

    int status = 0;
    for (const QString &path : files) {
        QString error;
        if (!platform::HostCodeSign::sign(path, key, &error)) {
            std::fprintf(stderr, "norvane-sign: %s: %s\n", qPrintable(path), qPrintable(error));
            status = 1;
        }
    }
    return status;
}
