#include "app/app.h"

#include "app/pingtexts.h"
#include "app/tickettemplate.h"
#include "common/deployment.h"
#include "common/dialog.h"
#include "vpn/vpncontrol.h"
#include "windows/supportwindow.h"

#include <QPointer>
#include <QTimer>

// The problem check and the support request with its four echo tests.

void App::checkProblems()
{
    if (!vpnControl || !supportWindow)
        return;

    if (!vpnControl->online) {
        showMessage(QStringLiteral("Please check your internet connection"), supportWindow);
        if (!supportWindow)
            return;
        supportWindow->hideInfoMessage();
        supportWindow->setEnabled(true);
        return;
    }
    if (vpnControl->isConnected()) {
        showMessage(QStringLiteral("No errors were detected"), supportWindow);
        if (!supportWindow)
            return;
        supportWindow->hideInfoMessage();
        supportWindow->setEnabled(true);
        return;
    }

    // A real connection is the test: if it fails, the backend's repair runs
    // on the way, and vpnConnected tells the user whether one was needed.
    // The pause runs in the event loop, so that the window shows it is
    // waiting; the check is over if the user turns off or signs out meanwhile.
    problemCheckPending = true;
    supportWindow->setEnabled(false);
    const quint64 checkPhase = phase;
    QTimer::singleShot(qMax(0, retryPause), this, [this, checkPhase] {
        if (phase != checkPhase || !problemCheckPending)
            return;
        // The check is the user asking for a connection, as a turn-on is:
        // its repairs dial whatever the user did with the VPN before.
        userTurnedOff = false;
        automaticRepairs = 0;
        vpnToggleConnection(true, true);
    });
}

void App::sendSupportTicket(const QString &text)
{
    setProperty("ticketText", TicketTemplate::compose(text, currentDeviceId()));

    const Deployment &deployment = Deployment::current();
    const QString backendHost = serverApi->backendHost();
    struct Test
    {
        QString host;
        const char *type;
        const char *place;
    };
    // The two server tests probe the same host: the backend's.
    const Test tests[] = {
        {deployment.ReachabilityHost, "loss", TicketTemplate::networkPlace},
        {backendHost, "loss", TicketTemplate::server1Place},
        {backendHost, "loss", TicketTemplate::server2Place},
        {deployment.DiagnosticServer, "latency", TicketTemplate::latencyPlace},
    };
    for (const Test &test : tests) {
        auto *thread = new PingThread(test.host, this);
        thread->setObjectName(QStringLiteral("Ping"));
        thread->setProperty("type", QString::fromLatin1(test.type));
        thread->setProperty("resultPlace", QString::fromLatin1(test.place));
        thread->setTimings(pingPause, pingDeadline);
        connect(thread, qOverload<PingResultList>(&PingThread::finished), this, &App::pingFinished);
        // Deleted once run has returned, so that its destructor never waits
        // on the GUI thread.
        connect(thread, &QThread::finished, thread, &QObject::deleteLater);
        thread->start();
    }
}

void App::pingFinished(const PingResultList &result)
{
    QObject *thread = sender();
    if (!thread)
        return;

    const QString type = thread->property("type").toString();
    const QString place = thread->property("resultPlace").toString();
    const QString text = TicketTemplate::fill(property("ticketText").toString(), place, pingResultText(type, result));

    // The threads still named "Ping" are those whose result has not been
    // used; the one that sees only itself is the last.
    const QList<PingThread *> pending = findChildren<PingThread *>(QStringLiteral("Ping"), Qt::FindChildrenRecursively);
    if (pending.size() == 1)
        serverApi->sendSupportTicket(currentUser, QStringLiteral("Support request from desktop app"), text);
    else
        setProperty("ticketText", text);
    thread->setObjectName(QStringLiteral("NotPing"));
}

void App::supportTicketSent()
{
    if (!supportWindow)
        return;
    if (!ticketConfirmationOpen) {
        ticketConfirmationOpen = true;
        // On the heap: a sign-out while it is open deletes the support
        // window, and the dialog with it.
        QPointer<Dialog> dialog =
            new Dialog(QStringLiteral("Support ticket was created, Expect a reply within the next 24 hours"),
                       QStringLiteral("Ok"), supportWindow);
        dialog->exec();
        delete dialog.data();
        ticketConfirmationOpen = false;
        if (!supportWindow)
            return;
    }
    supportWindow->hideInfoMessage();
    supportWindow->setSendButtonVisible(false);
    supportWindow->setEnabled(true);
}
