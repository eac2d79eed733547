// The deployment file, read from disk as at start.

#include "common/deployment.h"
#include "fuzz/fuzzsupport.h"

#include <QFile>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    fuzz::setUp();
    static const QString path = fuzz::scratchFolder() + QStringLiteral("/deployment.ini");
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return 0;
    file.write(reinterpret_cast<const char *>(data), qint64(size));
    file.close();
    Deployment deployment;
    QString error;
    deployment.load(path, &error);
    return 0;
}
