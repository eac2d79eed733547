#include "app/certificateinstaller.h"

#include "system/certificates.h"

#include <QSemaphore>
#include <QThread>

#include <exception>

CertificateInstaller::CertificateInstaller(QObject *parent)
    : QObject(parent)
    , thread(new QThread)
    , worker(new QObject)
{
    thread->setObjectName(QStringLiteral("CertificateInstaller"));
    worker->moveToThread(thread);
    thread->start();
}

CertificateInstaller::~CertificateInstaller()
{
    // The stop is a job like the others, so everything queued before it runs.
    QThread *ending = thread;
    QMetaObject::invokeMethod(worker, [ending] { ending->quit(); }, Qt::QueuedConnection);
    thread->wait();
    delete worker;
    delete thread;
}

void CertificateInstaller::post(std::function<void()> job)
{
    ++pending;
    QMetaObject::invokeMethod(worker, std::move(job), Qt::QueuedConnection);
}

quint64 CertificateInstaller::install(const QByteArray &data, const QString &fragment)
{
    const quint64 job = ++lastJob;
    post([this, data, fragment, job] {
        QString failure;
        try {
            // The new certificate goes in before the old ones go, so a dial
            // that checks the store meanwhile always finds one.
            const QList<QByteArray> installed = Utility::importPersonalCert(data);
            Utility::removePersonalCerts(fragment, installed);
        } catch (const std::exception &exception) {
            failure = QString::fromLocal8Bit(exception.what());
            if (failure.isEmpty())
                failure = QStringLiteral("unknown failure");
        }
        // Back on the owner's thread; dropped if the installer is gone.
        QMetaObject::invokeMethod(
            this,
            [this, job, failure] {
                --pending;
                emit installed(job, failure);
                jobDone();
            },
            Qt::QueuedConnection);
    });
    return job;
}

void CertificateInstaller::remove(const QString &name)
{
    post([this, name] {
        Utility::removePersonalCert(name);
        QMetaObject::invokeMethod(
            this,
            [this] {
                --pending;
                jobDone();
            },
            Qt::QueuedConnection);
    });
}

void CertificateInstaller::jobDone()
{
    if (pending == 0)
        emit idle();
}

void CertificateInstaller::finish()
{
    if (!pending)
        return;
    QSemaphore done;
    QMetaObject::invokeMethod(worker, [&done] { done.release(); }, Qt::QueuedConnection);
    done.acquire();
}
