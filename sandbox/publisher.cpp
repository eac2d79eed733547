/*
 * Keeps an Ed25519 key in a data folder and appends its signatures to small shell scripts. setUp
 * has to succeed before anything is signed: it loads or creates the private key and writes the
 * public half next to it. After that, updateArchive and installer each build a script with standIn
 * and pass it through sign. An empty string from sign means failure, and both callers hand that on
 * as their own empty result.
 */
#include "publisher.h"

#include "files.h"
#include "ziparchive.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

namespace {

struct KeyFree
{
    void operator()(EVP_PKEY *key) const { EVP_PKEY_free(key); }
};
struct BioFree
{
    void operator()(BIO *bio) const { BIO_free(bio); }
};
struct DigestContextFree
{
    void operator()(EVP_MD_CTX *context) const { EVP_MD_CTX_free(context); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyFree>;
using BioPtr = std::unique_ptr<BIO, BioFree>;

// The line feed belongs to the marker: a reader that works back from the end of a signed file has
// to skip 29 bytes, not 28.
const std::string marker = "~Norvane signature appended~\n";

std::string bioText(BIO *bio)
{
    char *data = nullptr;
    // The pointer leads into the BIO's own buffer, so the text is copied out while the BIO still
    // lives.
    const long size = BIO_get_mem_data(bio, &data);
    return std::string(data, std::size_t(size));
}

// A single-quoted shell word: the text can hold any character.
std::string shellQuoted(const std::string &text)
{
    std::string quoted = "'";
    for (char c : text) {
        // Nothing can be escaped inside single quotes, so the word is closed, an escaped quote
        // added and the word opened again: it's becomes 'it'\''s'.
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

} // namespace

// Defined here so that the header needs no OpenSSL types.
struct Publisher::Key
{
    KeyPtr key;
};

Publisher::Publisher() : key(std::make_unique<Key>()) { }

// Has to stand after the definition of Key, because the unique_ptr can only delete a complete
// type.
Publisher::~Publisher() = default;

bool Publisher::setUp(const std::string &dataFolder, std::string *error)
{
    // Stored first, since publicKeyPath() is built from it further down.
    folder = dataFolder;
    const std::string privatePath = folder + "/publisher-key.pem";
    std::string pem;
    if (files::read(privatePath, &pem)) {
        BioPtr bio(BIO_new_mem_buf(pem.data(), int(pem.size())));
        key->key.reset(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
        // A key file that was read but does not parse is an error and is left as it is; a new key
        // would no longer match the public keys already handed out.
        if (!key->key) {
            ERR_clear_error();
            *error = "the publisher key in " + privatePath + " cannot be read";
            return false;
        }
    } else {
        key->key.reset(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
        BioPtr bio(BIO_new(BIO_s_mem()));
        if (!key->key || !bio
            || PEM_write_bio_PrivateKey(bio.get(), key->key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
            ERR_clear_error();
            *error = "unable to make the publisher key";
            return false;
        }
        if (!files::writeAtomically(privatePath, bioText(bio.get()), error))
            return false;
    }
    // The public file is derived again from the private key at every start, so a lost or altered
    // publisher.pem is put right.
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio || PEM_write_bio_PUBKEY(bio.get(), key->key.get()) != 1) {
        ERR_clear_error();
        *error = "unable to write the publisher's public key";
        return false;
    }
    return files::writeAtomically(publicKeyPath(), bioText(bio.get()), error);
}

std::string Publisher::sign(const std::string &program) const
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestSize = 0;
    if (EVP_Digest(program.data(), program.size(), digest, &digestSize, EVP_sha256(), nullptr) != 1)
        return {};
    // Ed25519 hashes its message itself: the message is the program's digest.
    std::unique_ptr<EVP_MD_CTX, DigestContextFree> context(EVP_MD_CTX_new());
    size_t size = 0;
    // Ed25519 takes no separate digest type, hence the nulls. The first EVP_DigestSign has no
    // output buffer and only asks for the size, which is 64 bytes.
    if (!context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key->key.get()) != 1
        || EVP_DigestSign(context.get(), nullptr, &size, digest, digestSize) != 1) {
        ERR_clear_error();
        return {};
    }
    std::string signature(size, '\0');
    if (EVP_DigestSign(context.get(), reinterpret_cast<unsigned char *>(signature.data()), &size, digest,
                       digestSize)
        != 1) {
        ERR_clear_error();
        return {};
    }
    signature.resize(size);
    std::string signedProgram = program + signature;
    // The length goes in high byte first: 64 becomes 00 00 00 40. With the marker, a signed
    // program is 64 + 4 + 29 = 97 bytes longer than the plain one.
    const auto length = std::uint32_t(signature.size());
    signedProgram.push_back(char(length >> 24));
    signedProgram.push_back(char((length >> 16) & 0xff));
    signedProgram.push_back(char((length >> 8) & 0xff));
    signedProgram.push_back(char(length & 0xff));
    return signedProgram + marker;
}

// The script writes to "$marker.part" and then renames it, so whoever waits for the marker file
// never sees a half-written one. The path is quoted for the shell, but what lands bare in a
// comment line and must not contain a line break.
std::string Publisher::standIn(const std::string &what, const std::string &markerPath)
{
    // The signature is appended after "exit 0", so the shell never reads it.
    return "#!/bin/sh\n"
           "# Norvane sandbox: stand-in for the "
        + what
        + ". It records its arguments and working folder, then exits.\n"
          "marker="
        + shellQuoted(markerPath)
        + "\n"
          "{\n"
          "  printf 'arguments:'\n"
          "  for argument in \"$@\"; do printf ' %s' \"$argument\"; done\n"
          "  printf '\\nfolder: %s\\n' \"$(pwd)\"\n"
          "} > \"$marker.part\" && mv -f \"$marker.part\" \"$marker\"\n"
          "exit 0\n";
}

std::string Publisher::updateArchive(const std::string &version, const std::string &markerFolder,
                                     bool tampered) const
{
    std::string updater = sign(standIn("updater", markerFolder + "/updater-ran"));
    if (updater.empty())
        return {};
    if (tampered) {
        // One changed byte in the program part: the signature no longer fits.
        const std::size_t at = updater.find("exit 0");
        // Offset 5 is the digit, so "exit 0" turns into "exit 3". The length stays the same, which
        // leaves the signature block where a reader expects it and lets only the digest differ.
        updater[at + 5] = '3';
    }
    ZipArchive archive;
    archive.addFile("Updater.exe", updater, true);
    archive.addFile("version.txt", version + "\n");
    return archive.bytes();
}

std::string Publisher::installer(const std::string &markerFolder) const
{
    return sign(standIn("installer", markerFolder + "/installer-ran"));
}
