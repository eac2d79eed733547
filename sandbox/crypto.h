#pragma once

#include <string>
#include <string_view>

// Random values, password hashes and encodings, all on OpenSSL.
namespace crypto {

// n characters drawn uniformly from alphabet with the system's CSPRNG.
std::string randomString(std::size_t n, std::string_view alphabet);
// 2 * bytes lower-case hexadecimal digits.
std::string randomHex(std::size_t bytes);

// "pbkdf2-sha256$<iterations>$<salt hex>$<hash hex>"; the password itself is
// never kept.
std::string hashPassword(std::string_view password);
bool checkPassword(std::string_view password, std::string_view stored);

// Comparison whose time does not depend on where the texts differ.
bool equalSecrets(std::string_view a, std::string_view b);

std::string toBase64(std::string_view bytes);
// False on anything that is not standard Base64.
bool fromBase64(std::string_view text, std::string *bytes);
std::string sha256Hex(std::string_view bytes);

} // namespace crypto
