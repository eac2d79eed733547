#pragma once

#include <QString>

#include <cstddef>
#include <cwchar>

// Text between Qt and the wide-character Windows API: both are UTF-16.
namespace platform {

inline const wchar_t *wide(const QString &text)
{
    return reinterpret_cast<const wchar_t *>(text.utf16());
}

// A terminated wide text, or at most size characters of a fixed field that
// may lack the terminator.
inline QString fromWide(const wchar_t *text, std::size_t size = std::size_t(-1))
{
    if (!text)
        return {};
    std::size_t length = 0;
    while (length < size && text[length])
        ++length;
    return QString::fromWCharArray(text, int(length));
}

// Copies text into a fixed field of the API's records, terminated. False,
// with the field left empty, when the text does not fit: a value cut short
// would dial or store something the caller never asked for.
template <std::size_t N>
bool copyToField(wchar_t (&field)[N], const QString &text)
{
    if (std::size_t(text.size()) >= N) {
        field[0] = 0;
        return false;
    }
    std::wmemcpy(field, wide(text), std::size_t(text.size()));
    field[text.size()] = 0;
    return true;
}

} // namespace platform
