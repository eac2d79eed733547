#include "common/logger.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QMutex>
#include <QMutexLocker>

#include <cstdlib>

namespace {

struct LogState
{
    // One lock for every write and for the size cut: the GUI thread and the
    // echo-test workers log at the same time.
    QMutex mutex;
    QFile file;
    QLocale english{QLocale::English};
    // The header changes once a second; formatting the date costs more than
    // the rest of a message together, so it is kept, already encoded.
    qint64 headerSecond = -1;
    QByteArray header;
    QByteArray line;
};

Q_GLOBAL_STATIC(LogState, logState)

const QByteArray &lineHeader(LogState &state)
{
    const qint64 second = QDateTime::currentMSecsSinceEpoch() / 1000;
    if (second != state.headerSecond) {
        state.headerSecond = second;
        const QString header = state.english.toString(QDateTime::fromSecsSinceEpoch(second),
                                                      QStringLiteral(" - dd/MM/yyyy HH:mm:ss "))
            + QLatin1Char('(') + QFileInfo(QCoreApplication::applicationFilePath()).fileName()
            + QStringLiteral("): ");
        state.header = header.toLocal8Bit();
    }
    return state.header;
}

const char *levelPrefix(QtMsgType type)
{
    switch (type) {
    case QtInfoMsg:
        return "Info: ";
    case QtWarningMsg:
        return "Warning: ";
    case QtCriticalMsg:
        return "Critical: ";
    case QtFatalMsg:
        return "Fatal: ";
    default:
        return nullptr;
    }
}

// Keeps the last maxSize bytes; the first line may start mid-line. The tail
// is moved to the front in place and the file shortened: emptying the file
// and writing it anew frees and reallocates every block, which costs a
// hundred times more on some file systems, and the cut runs on nearly every
// message once the file is full.
void cutToSize(LogState &state, qint64 size, bool flush)
{
    if (size <= Logger::maxSize)
        return;
    QFile rewriter(state.file.fileName());
    if (!rewriter.open(QIODevice::ReadWrite | QIODevice::Unbuffered)) {
        state.file.resize(0);
        return;
    }
    QByteArray tail;
    if (rewriter.seek(size - Logger::maxSize))
        tail = rewriter.read(Logger::maxSize);
    if (tail.size() != Logger::maxSize || !rewriter.seek(0) || rewriter.write(tail) != tail.size()) {
        // The file changed under us or cannot be rewritten: keep it bounded.
        rewriter.close();
        state.file.resize(0);
        state.file.write(tail);
    } else {
        rewriter.resize(Logger::maxSize);
    }
    if (flush)
        state.file.flush();
}

} // namespace

void Logger::setup(const QString &path)
{
    LogState &state = *logState;
    {
        QMutexLocker lock(&state.mutex);
        QDir().mkpath(QFileInfo(path).absolutePath());
        if (state.file.isOpen())
            state.file.close();
        state.file.setFileName(path);
        if (state.file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) {
            state.file.write(lineHeader(state)
                             + "-------------------------------------- Session started "
                               "--------------------------------------\n");
            lock.unlock();
            qInstallMessageHandler(&Logger::messageHandler);
            return;
        }
    }
    qCritical() << "Logger::setup - unable to open log file (" + path + "): " << state.file.errorString();
}

void Logger::messageHandler(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (message.contains(QLatin1String("content-type missing in HTTP POST"))
        || message.contains(QLatin1String("libpng warning: iCCP: known incorrect sRGB profile")))
        return;

    LogState &state = *logState;
    const bool fatal = type == QtFatalMsg;
    {
        QMutexLocker lock(&state.mutex);
        qint64 size = 0;
        if (const char *prefix = levelPrefix(type)) {
            // One unbuffered write in the local 8-bit encoding, as a text
            // stream on the file would write it: the line is on disk before
            // the handler returns, and never split between two writes.
            QByteArray &line = state.line;
            line.reserve(512); // kept between messages
            line.resize(0);
            line.append(lineHeader(state)).append(prefix).append(message.toLocal8Bit()).append('\n');
            // Appending means at the end as it is now: the cut and the other
            // program sharing the file move the end, and Qt on Windows
            // places an appending file at its end only when it opens it.
            // The size read for that serves the cut too.
            size = state.file.size();
            if (state.file.pos() != size)
                state.file.seek(size);
            size += qMax<qint64>(state.file.write(line), 0);
        } else {
            size = state.file.size();
        }
        cutToSize(state, size, fatal);
    }
    if (fatal)
        std::abort();
}

QString Logger::fileName()
{
    LogState &state = *logState;
    QMutexLocker lock(&state.mutex);
    return state.file.fileName();
}
