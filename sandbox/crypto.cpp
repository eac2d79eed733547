/*
 * Makes random strings, password hashes, digests and text encodings with OpenSSL. A password is
 * stretched under a fresh salt into a text that also carries the salt and the number of rounds;
 * the check reads both back and derives the hash again. Both directions go through derive, which
 * holds one turn of a process-wide queue while it computes. A random value, digest or new hash
 * that cannot be made throws std::runtime_error, while malformed input to a decoder or to the
 * password check gives false.
 */
#include "crypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace crypto {

namespace {

// Applies to new hashes alone: checkPassword takes the count from the stored text, so hashes made
// with another count still verify after a change here.
constexpr int iterations = 100000;
constexpr std::size_t saltSize = 16;
constexpr std::size_t hashSize = 32;

std::string toHex(const unsigned char *data, std::size_t size)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(size * 2);
    for (std::size_t i = 0; i < size; ++i) {
        text.push_back(digits[data[i] >> 4]);
        text.push_back(digits[data[i] & 0x0f]);
    }
    return text;
}

// Takes lower-case digits only, as toHex writes them: "1f" gives the byte 1 << 4 | 15 = 31, while
// "1F" is refused. An empty text succeeds with no bytes. After a failure partway, bytes may hold
// what was decoded so far.
bool fromHex(std::string_view text, std::string *bytes)
{
    if (text.size() % 2)
        return false;
    auto value = [](char c) {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        return -1;
    };
    bytes->clear();
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int high = value(text[i]);
        const int low = value(text[i + 1]);
        if (high < 0 || low < 0)
            return false;
        bytes->push_back(char(high << 4 | low));
    }
    return true;
}

// Throws instead of returning a status, so no caller can go on with a buffer that was not filled.
void randomBytes(unsigned char *data, std::size_t size)
{
    if (RAND_bytes(data, int(size)) != 1)
        throw std::runtime_error("the random generator failed");
}

// Deriving a password hash is by far the costliest step of any request, and
// it runs on the request's own thread. At most as many derivations run at
// once as there are processors; the others wait their turn in the order they
// came. A flood of sign-ins then queues here, instead of sharing the
// processors with every other request and holding them all up.
class Turns final
{
public:
    explicit Turns(unsigned slots) : slots(slots) { }

    void take()
    {
        std::unique_lock<std::mutex> lock(mutex);
        // Tickets count up from 0 and pass in that order. With 2 slots, tickets 0 and 1 pass at
        // once; ticket 2 waits until one derivation has finished, when 2 < 1 + 2 holds. Each take
        // must be matched by exactly one give, or a slot is lost for good.
        const std::uint64_t ticket = issued++;
        free.wait(lock, [&] { return ticket < finished + slots; });
    }
    void give()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            ++finished;
        }
        // Every waiter has a condition of its own. Waking just one could pick a thread whose
        // ticket is not due yet, and the one that is due would sleep on.
        free.notify_all();
    }

private:
    const unsigned slots;
    std::mutex mutex;
    std::condition_variable free;
    std::uint64_t issued = 0;
    std::uint64_t finished = 0;
};

bool derive(std::string_view password, const std::string &salt, int rounds, unsigned char out[hashSize])
{
    // Shared by all calls, since a limit per call would limit nothing. hardware_concurrency may
    // return 0 when the count is unknown; with no slots the first ticket would wait for ever,
    // hence the minimum of 1.
    static Turns turns(std::max(1u, std::thread::hardware_concurrency()));
    turns.take();
    // Gives the turn back in its destructor, which runs after the return expression has been
    // evaluated, so the slot stays taken for the whole derivation and is released on failure too.
    struct Give
    {
        Turns &turns;
        ~Give() { turns.give(); }
    } give{turns};
    return PKCS5_PBKDF2_HMAC(password.data(), int(password.size()),
                             reinterpret_cast<const unsigned char *>(salt.data()), int(salt.size()), rounds,
                             EVP_sha256(), int(hashSize), out)
        == 1;
}

} // namespace

// The alphabet must have 1 to 256 characters: an empty one divides by zero, and a larger one makes
// limit 0, so that no byte is ever accepted. With 62 characters, 256 % 62 is 8 and limit is 248;
// bytes 248 to 255 are dropped, because they would favour the first 8 characters.
std::string randomString(std::size_t n, std::string_view alphabet)
{
    // Rejection sampling keeps every character equally likely.
    const unsigned limit = 256 - 256 % alphabet.size();
    std::string text;
    text.reserve(n);
    while (text.size() < n) {
        unsigned char buffer[64];
        randomBytes(buffer, sizeof buffer);
        for (unsigned char byte : buffer) {
            if (byte < limit && text.size() < n)
                text.push_back(alphabet[byte % alphabet.size()]);
        }
    }
    return text;
}

std::string randomHex(std::size_t bytes)
{
    std::vector<unsigned char> data(bytes);
    randomBytes(data.data(), data.size());
    return toHex(data.data(), data.size());
}

std::string hashPassword(std::string_view password)
{
    unsigned char salt[saltSize];
    randomBytes(salt, sizeof salt);
    const std::string saltBytes(reinterpret_cast<const char *>(salt), sizeof salt);
    unsigned char hash[hashSize];
    if (!derive(password, saltBytes, iterations, hash))
        throw std::runtime_error("password hashing failed");
    // The text is 118 characters long at 100000 iterations: 14 for the prefix, 6 for the count, 32
    // for the salt, 64 for the hash and 2 separators. checkPassword splits it at the same
    // separators, so the two must change together.
    return "pbkdf2-sha256$" + std::to_string(iterations) + "$" + toHex(salt, sizeof salt) + "$"
        + toHex(hash, sizeof hash);
}

bool checkPassword(std::string_view password, std::string_view stored)
{
    const std::string_view prefix = "pbkdf2-sha256$";
    if (stored.substr(0, prefix.size()) != prefix)
        return false;
    stored.remove_prefix(prefix.size());
    const std::size_t first = stored.find('$');
    const std::size_t second = first == std::string_view::npos ? first : stored.find('$', first + 1);
    if (second == std::string_view::npos)
        return false;
    int rounds = 0;
    try {
        // stoi throws on a text without a leading number and on one too large for an int; either
        // counts as a malformed hash, not as an error for the caller.
        rounds = std::stoi(std::string(stored.substr(0, first)));
    } catch (const std::exception &) {
        return false;
    }
    std::string salt;
    std::string expected;
    // The size of the expected hash matters for memory too: the comparison below reads hashSize
    // bytes from it, whatever its length. The salt may have any length.
    if (rounds <= 0 || !fromHex(stored.substr(first + 1, second - first - 1), &salt)
        || !fromHex(stored.substr(second + 1), &expected) || expected.size() != hashSize)
        return false;
    unsigned char hash[hashSize];
    if (!derive(password, salt, rounds, hash))
        return false;
    return CRYPTO_memcmp(hash, expected.data(), hashSize) == 0;
}

bool equalSecrets(std::string_view a, std::string_view b)
{
    // Digests of equal length, so that the time reveals neither where the
    // texts differ nor how long the expected one is.
    const std::string x = sha256Hex(a);
    const std::string y = sha256Hex(b);
    return CRYPTO_memcmp(x.data(), y.data(), x.size()) == 0;
}

std::string toBase64(std::string_view bytes)
{
    // Four characters for every three bytes begun: 4 bytes give 4 * (6 / 3) = 8. EVP_EncodeBlock
    // also writes a closing NUL, which falls on the string's own terminator.
    std::string text(4 * ((bytes.size() + 2) / 3), '\0');
    const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char *>(text.data()),
                                        reinterpret_cast<const unsigned char *>(bytes.data()), int(bytes.size()));
    text.resize(std::size_t(written));
    return text;
}

bool fromBase64(std::string_view text, std::string *bytes)
{
    if (text.size() % 4)
        return false;
    // EVP_DecodeBlock tolerates white space around the text, so the characters are checked here
    // first to keep the decoder strict.
    for (char c : text) {
        const bool valid = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+'
            || c == '/' || c == '=';
        if (!valid)
            return false;
    }
    std::string out(3 * text.size() / 4, '\0');
    const int written = EVP_DecodeBlock(reinterpret_cast<unsigned char *>(out.data()),
                                        reinterpret_cast<const unsigned char *>(text.data()), int(text.size()));
    if (written < 0)
        return false;
    // EVP_DecodeBlock counts the padding as zero bytes.
    std::size_t size = std::size_t(written);
    // "TQ==" is decoded to 3 bytes; each of its two padding characters takes one off, leaving the
    // single byte "M".
    if (!text.empty() && text.back() == '=')
        --size;
    if (text.size() > 1 && text[text.size() - 2] == '=')
        --size;
    out.resize(size);
    *bytes = out;
    return true;
}

std::string sha256Hex(std::string_view bytes)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256 failed");
    return toHex(digest, size);
}

} // namespace crypto
