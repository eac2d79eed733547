/*
 * Reads a client's state afresh on each call from its live widgets, its current user, the
 * certificate store and its log file. The two readers of the main window give an empty string
 * while that window does not exist, so a test can poll them in any phase.
 */
#include "clientview.h"

#include "appfixture.h"
#include "platform/certstore.h"
#include "windows/mainwindow.h"

#include <QFile>
#include <QLabel>

QString ClientView::connectText(const TestApp *app)
{
    if (!app || !app->mainWindow)
        return {};
    QWidget *toggle = app->mainWindow->findChild<QWidget *>(QStringLiteral("connectToggle"));
    QString text;
    const QList<QLabel *> labels = toggle->findChildren<QLabel *>();
    // The loop runs to the end, so of several labels with text the last one found wins.
    for (QLabel *label : labels) {
        if (!label->text().isEmpty())
            text = label->text();
    }
    return text;
}

QString ClientView::mainMessage(const TestApp *app)
{
    if (!app || !app->mainWindow)
        return {};
    return app->mainWindow->findChild<QLabel *>(QStringLiteral("infoLabel"))->text();
}

QString ClientView::udid(const TestApp *app)
{
    const auto &user = app->currentUser;
    return user.hasCurrentDevice() ? user.devices.at(user.currentDevice).udid : QString();
}

QStringList ClientView::certificateNames()
{
    QList<platform::StoredCertificate> list;
    platform::certStore().certificates(&list);
    QStringList names;
    for (const platform::StoredCertificate &certificate : qAsConst(list))
        names.append(certificate.friendlyName);
    return names;
}

QStringList ClientView::logLines(const QString &dataFolder)
{
    QFile file(dataFolder + QStringLiteral("/log.txt"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList lines;
    const QList<QByteArray> raw = file.readAll().split('\n');
    for (const QByteArray &line : raw) {
        // " - dd/MM/yyyy HH:mm:ss (program): Level: message", written in
        // the system's 8-bit encoding.
        const int at = line.indexOf("): ");
        // Text without the marker is dropped, including the empty piece that split() leaves after
        // a final newline.
        if (at < 0)
            continue;
        // Skips the marker's three characters: in "(x): Info: ready" it is at 2, and mid(5) gives
        // "Info: ready".
        const QString text = QString::fromLocal8Bit(line.mid(at + 3));
        if (text.startsWith(QLatin1String("------")))
            continue;
        lines.append(text);
    }
    return lines;
}
