#include "app/userfile.h"

#include "app/app.h"
#include "common/deployment.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QStandardPaths>

#include <openssl/evp.h>

#include <memory>

namespace {

struct ContextFree
{
    void operator()(EVP_CIPHER_CTX *context) const { EVP_CIPHER_CTX_free(context); }
};

QByteArray crypt(const QByteArray &input, const QByteArray &key, const QByteArray &iv, bool encrypt)
{
    const EVP_CIPHER *cipher = EVP_aes_256_cbc();
    if (key.size() != EVP_CIPHER_key_length(cipher) || iv.size() != EVP_CIPHER_iv_length(cipher))
        return QByteArray();
    std::unique_ptr<EVP_CIPHER_CTX, ContextFree> context(EVP_CIPHER_CTX_new());
    if (!context)
        return QByteArray();
    const auto *keyBytes = reinterpret_cast<const unsigned char *>(key.constData());
    const auto *ivBytes = reinterpret_cast<const unsigned char *>(iv.constData());
    if (EVP_CipherInit_ex(context.get(), cipher, nullptr, keyBytes, ivBytes, encrypt ? 1 : 0) != 1)
        return QByteArray();

    // Encryption adds at most one block of padding; decryption asks for the
    // same room although its result is never longer than its input.
    const int blockSize = EVP_CIPHER_block_size(cipher);
    QByteArray output(input.size() + blockSize, Qt::Uninitialized);
    auto *out = reinterpret_cast<unsigned char *>(output.data());
    int written = 0;
    if (EVP_CipherUpdate(context.get(), out, &written, reinterpret_cast<const unsigned char *>(input.constData()),
                         input.size())
        != 1)
        return QByteArray();
    int finalWritten = 0;
    // A decryption's final block is written into the room its own input left.
    if (EVP_CipherFinal_ex(context.get(), out + written, &finalWritten) != 1)
        return QByteArray();
    output.truncate(written + finalWritten);
    return output;
}

} // namespace

QByteArray aesEncrypt(const QByteArray &plain, const QByteArray &key, const QByteArray &iv)
{
    return crypt(plain, key, iv, true);
}

QByteArray aesDecrypt(const QByteArray &cipher, const QByteArray &key, const QByteArray &iv)
{
    return crypt(cipher, key, iv, false);
}

QByteArray aesEncrypt(const QByteArray &plain)
{
    const Deployment &deployment = Deployment::current();
    return aesEncrypt(plain, deployment.userFileKey, deployment.userFileIv);
}

QByteArray aesDecrypt(const QByteArray &cipher)
{
    const Deployment &deployment = Deployment::current();
    return aesDecrypt(cipher, deployment.userFileKey, deployment.userFileIv);
}

QString App::userFilePath()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/data");
}

bool App::readUserFile(QString &user, QString &password, QString &lastId)
{
    user.clear();
    password.clear();

    QFile file(userFilePath());
    if (!file.open(QIODevice::ReadOnly)) {
        qInfo() << "App::readUserFile - no data file";
        return false;
    }
    const QByteArray cipher = file.readAll();
    file.close();

    if (cipher.isEmpty()) {
        qWarning() << "App::readUserFile - the data file is empty";
        QFile::remove(userFilePath());
        return false;
    }

    const QByteArray plain = aesDecrypt(cipher);
    const QStringList parts = QString::fromUtf8(plain).split(QLatin1Char(';'));
    // A damaged file whose padding still checks out may decrypt to fewer
    // fields than a name and a password: it is as unreadable as one that
    // does not decrypt at all.
    if (plain.isEmpty() || parts.size() < 2) {
        qWarning() << "App::readUserFile - cannot decrypt the data file";
        QFile::remove(userFilePath());
        return false;
    }

    user = parts.at(0);
    password = parts.at(1);
    if (parts.size() == 3)
        lastId = parts.at(2);
    qInfo() << "App::readUserFile - the data file has been read";
    return true;
}

void App::writeUserFile()
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    QDir().mkpath(folder);

    const QString plain = currentUser.user + QLatin1Char(';') + currentUser.password + QLatin1Char(';') + currentDeviceId();
    // Written beside the old file and moved over it, so that the file is
    // never readable by others, not even for a moment, and a failed write
    // keeps nothing half-written.
    QSaveFile file(userFilePath());
    if (!file.open(QIODevice::WriteOnly))
        return;
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    file.write(aesEncrypt(plain.toUtf8()));
    file.commit();
}
