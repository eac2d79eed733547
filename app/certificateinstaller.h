#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <functional>

class QThread;

// Changes the computer's certificate store away from the GUI thread: reading
// a PKCS#12 file and replacing store entries takes long enough to freeze the
// windows. One worker thread does the jobs in the order they were given, so a
// removal asked for after an installation always comes after it.
class CertificateInstaller : public QObject
{
    Q_OBJECT

public:
    explicit CertificateInstaller(QObject *parent = nullptr);
    // Does the jobs still queued (a removal asked for just before the end
    // must not be lost), then stops the worker.
    ~CertificateInstaller() override;
    Q_DISABLE_COPY_MOVE(CertificateInstaller)

    // Installs the certificates of the PKCS#12 data, then removes every other
    // certificate whose friendly name contains fragment. Returns the job's
    // number, which installed() reports.
    quint64 install(const QByteArray &data, const QString &fragment);
    // Removes the certificate with this friendly name.
    void remove(const QString &name);
    // Whether a job has not finished yet.
    bool busy() const { return pending > 0; }
    // Blocks until every job given so far has finished.
    void finish();

signals:
    // failure is empty when the certificates were installed, else the
    // reason; either way on the thread that owns the installer.
    void installed(quint64 job, const QString &failure);
    // Every job given so far has finished (after its own signal).
    void idle();

private:
    void post(std::function<void()> job);
    // On the owner's thread, when a job has finished.
    void jobDone();

    QThread *thread = nullptr;
    QObject *worker = nullptr;
    quint64 lastJob = 0;
    int pending = 0;
};
