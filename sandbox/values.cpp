/*
 * Splits URL-encoded text into a map of decoded keys and values, and checks the form of single
 * texts. Values::parse passes both halves of a pair through decode, which ends with text::isUtf8,
 * so what reaches the map is valid UTF-8. The lookups only read that map. isPlain builds on isUtf8
 * and isEmail on isPlain, while isDecimal and isUdid compare bytes alone.
 */
#include "values.h"

#include <cstdint>

namespace {

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool decode(std::string_view in, std::string *out)
{
    out->clear();
    for (std::size_t i = 0; i < in.size(); ++i) {
        const char c = in[i];
        if (c == '+') {
            out->push_back(' ');
        } else if (c == '%') {
            // Both digits must lie inside the text: "%4" fails here as 2 >= 2, while "%41" goes on
            // and gives 'A'.
            if (i + 2 >= in.size())
                return false;
            const int high = hexValue(in[i + 1]);
            const int low = hexValue(in[i + 2]);
            if (high < 0 || low < 0)
                return false;
            out->push_back(char(high << 4 | low));
            i += 2;
        } else {
            out->push_back(c);
        }
    }
    // Checked after decoding, since escapes can spell bytes that are not UTF-8, such as %FF.
    return text::isUtf8(*out);
}

} // namespace

bool Values::parse(std::string_view text)
{
    map.clear();
    while (!text.empty()) {
        const std::size_t end = text.find('&');
        const std::string_view pair = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (pair.empty())
            continue;
        // Splitting comes before decoding, so an escaped %26 or %3D stays inside its key or value.
        // The first '=' decides: "a=b=c" gives a the value "b=c", and a bare "a" gets an empty
        // one.
        const std::size_t equals = pair.find('=');
        std::string key;
        std::string value;
        if (!decode(pair.substr(0, equals), &key))
            return false;
        if (equals != std::string_view::npos && !decode(pair.substr(equals + 1), &value))
            return false;
        // Keys are compared decoded, so "a=1&%61=2" counts as a repeat.
        if (!map.emplace(key, value).second)
            return false;
    }
    return true;
}

const std::string &Values::operator[](const std::string &key) const
{
    // Static, because the caller gets a reference that must outlive this call.
    static const std::string empty;
    const auto found = map.find(key);
    return found == map.end() ? empty : found->second;
}

bool Values::get(const std::string &key, std::string *value) const
{
    const auto found = map.find(key);
    if (found == map.end())
        return false;
    *value = found->second;
    return true;
}

namespace text {

bool isUtf8(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        std::uint32_t point = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xe0) == 0xc0) {
            length = 2;
            point = c & 0x1f;
        } else if ((c & 0xf0) == 0xe0) {
            length = 3;
            point = c & 0x0f;
        } else if ((c & 0xf8) == 0xf0) {
            length = 4;
            point = c & 0x07;
        } else {
            return false;
        }
        if (i + length > text.size())
            return false;
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xc0) != 0x80)
                return false;
            point = point << 6 | (next & 0x3f);
        }
        // A point that fits a shorter form is refused: C0 AF yields 0x2F, which needs one byte, so
        // each character has a single spelling.
        const bool overlong = (length == 2 && point < 0x80) || (length == 3 && point < 0x800)
            || (length == 4 && point < 0x10000);
        // Four bytes can reach past Unicode's end, as F4 90 80 80 yields 0x110000; the last range
        // is the UTF-16 surrogates.
        if (overlong || point > 0x10ffff || (point >= 0xd800 && point <= 0xdfff))
            return false;
        i += length;
    }
    return true;
}

bool isPlain(std::string_view text, std::size_t maxBytes)
{
    if (text.size() > maxBytes || !isUtf8(text))
        return false;
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // Bytes of multi-byte characters are 0x80 or higher, so this hits ASCII controls only, tab
        // and line breaks included.
        if (byte < 0x20 || byte == 0x7f)
            return false;
    }
    return true;
}

bool isDecimal(std::string_view text, std::size_t maxDigits)
{
    if (text.empty() || text.size() > maxDigits)
        return false;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

bool isUdid(std::string_view text)
{
    if (text.size() != 32)
        return false;
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

bool isEmail(std::string_view text)
{
    const std::size_t at = text.find('@');
    if (at == std::string_view::npos || at == 0 || text.find('@', at + 1) != std::string_view::npos
        || !isPlain(text, 254))
        return false;
    const std::string_view domain = text.substr(at + 1);
    const std::size_t dot = domain.find('.');
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == domain.size())
        return false;
    // isPlain lets blanks through, so they are refused here.
    for (char c : text) {
        if (c == ' ')
            return false;
    }
    return true;
}

} // namespace text
