#pragma once

#include <QMap>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// Points every folder the programs write to (XDG data, config and cache, the
// host platform's state folder, the temporary folder) into one temporary
// folder for the lifetime of the object, so that tests never touch the
// user's files. Where the system's user folders do not follow the
// environment (Windows), they move to Qt's test-mode folders, which are
// emptied when the object is made and when it goes. Create it before the
// application object when a test needs the folders of a whole program.
class TestEnvironment final
{
public:
    TestEnvironment();
    ~TestEnvironment();
    Q_DISABLE_COPY_MOVE(TestEnvironment)

    QString path() const { return dir.path(); }
    // The application-data folder of both programs ("Norvane/Norvane").
    QString dataFolder() const;
    // NORVANE_SYSTEM_ROOT.
    QString stateFolder() const;

    // The values of a complete deployment ("group/key" -> value).
    static QMap<QString, QString> defaultDeployment();
    // Writes a deployment file with the defaults, changed by overrides (an
    // empty value removes the key), points NORVANE_DEPLOYMENT (for programs
    // the test starts, where the platform honours it) and the in-process
    // location override (for this process, on every platform) at it, makes
    // it the process's current deployment when it is complete, and returns
    // the file's path.
    QString writeDeployment(const QMap<QString, QString> &overrides = {}) const;

    // Whether the test is a Windows program running under Wine, for the few
    // checks that meet a part of Windows that Wine does not implement.
    static bool underWine();

private:
    QTemporaryDir dir;
    QMap<QByteArray, QByteArray> saved;
    QString savedDeploymentOverride;
    QString programData;
    QStringList testModeFolders;
};
