// The extraction of a downloaded update archive, into a folder of its own.

#include "api/updatearchive.h"
#include "fuzz/fuzzsupport.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    fuzz::setUp();
    static const QString folder = fuzz::scratchFolder() + QStringLiteral("/update");
    const QByteArray archive = QByteArray::fromRawData(reinterpret_cast<const char *>(data), int(size));
    UpdateArchive::extract(archive, folder);
    return 0;
}
