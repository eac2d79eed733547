// The user file's decryption. With the first byte even, the rest is a file
// as read from disk; with it odd, the rest is a plain text that must come
// back unchanged from its encryption.

#include "app/userfile.h"

#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    // Any key serves; the corpus was made with this one.
    static const QByteArray key(32, 'k');
    static const QByteArray iv(16, 'i');
    const QByteArray input(reinterpret_cast<const char *>(data + 1), int(size - 1));
    if (data[0] % 2 == 0) {
        const QByteArray plain = aesDecrypt(input, key, iv);
        // What the reader does with a file that decrypts.
        (void)QString::fromUtf8(plain).split(QLatin1Char(';'));
        return 0;
    }
    const QByteArray cipher = aesEncrypt(input, key, iv);
    if (cipher.isEmpty() || aesDecrypt(cipher, key, iv) != input)
        std::abort();
    return 0;
}
