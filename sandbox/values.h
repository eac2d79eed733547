#pragma once

#include <map>
#include <string>
#include <string_view>

// The values of a query string or of a URL-encoded form, decoded the way web
// backends do: "+" is a blank, then %XX escapes. A key may appear once.
class Values final
{
public:
    // False on a broken escape, a repeated key or a value that is not UTF-8.
    bool parse(std::string_view text);

    bool has(const std::string &key) const { return map.count(key) != 0; }
    // The value, or an empty text when the key is missing.
    const std::string &operator[](const std::string &key) const;
    // The value of a key that must be present; false when missing.
    bool get(const std::string &key, std::string *value) const;

private:
    std::map<std::string, std::string> map;
};

namespace text {

bool isUtf8(std::string_view text);
// UTF-8 of at most maxBytes bytes without control characters.
bool isPlain(std::string_view text, std::size_t maxBytes);
bool isDecimal(std::string_view text, std::size_t maxDigits);
bool isUdid(std::string_view text);
bool isEmail(std::string_view text);

} // namespace text
