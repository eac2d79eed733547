// The publisher signature at the end of a downloaded program. With the
// first byte even, the rest is a downloaded file checked against the
// publisher key; with it odd, the rest is a program that, once signed with
// that key, must verify.

#include "fuzz/fuzzsupport.h"
#include "platform/host/hostcodesign.h"

#include <QFile>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

// A key made for the fuzzer alone; the corpus is signed with it.
const QByteArray privateKey = QByteArrayLiteral("-----BEGIN PRIVATE KEY-----\n"
                                                "MC4CAQAwBQYDK2VwBCIEIO0j9LIcBX82fI+yRyGPLU/h5U0i0oCGDYZ/Jejml71e\n"
                                                "-----END PRIVATE KEY-----\n");
const QByteArray publicKey = QByteArrayLiteral("-----BEGIN PUBLIC KEY-----\n"
                                               "MCowBQYDK2VwAyEA/AbdJ1hhFSjQKWXPzHXulO3i6Zxm6kKf5D0pkTBLBeo=\n"
                                               "-----END PUBLIC KEY-----\n");

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    fuzz::setUp();
    static const QString path = fuzz::scratchFolder() + QStringLiteral("/program");
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return 0;
    file.write(reinterpret_cast<const char *>(data + 1), qint64(size - 1));
    file.close();
    if (data[0] % 2 == 0) {
        platform::HostCodeSign::verifyWithKey(path, publicKey);
        return 0;
    }
    // A file that already ends in a signature's marker is refused, rightly.
    if (platform::HostCodeSign::sign(path, privateKey) && !platform::HostCodeSign::verifyWithKey(path, publicKey))
        std::abort();
    return 0;
}
