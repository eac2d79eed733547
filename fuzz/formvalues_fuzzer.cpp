// The sandbox's decoding of a query string or a URL-encoded form, and the
// checks its handlers make of the decoded values.

#include "sandbox/values.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    Values values;
    if (!values.parse(text))
        return 0;
    for (const char *key : {"user", "check", "email", "udid", "creationDate", "name"}) {
        const std::string &value = values[key];
        text::isPlain(value, 254);
        text::isEmail(value);
        text::isUdid(value);
        text::isDecimal(value, 12);
    }
    return 0;
}
