#pragma once

#include <memory>
#include <string>

typedef struct evp_pkey_st EVP_PKEY;
typedef struct x509_st X509;

// The sandbox's own certificate authority: made once and kept in the data
// folder ("ca.pem", "ca-key.pem"), it signs the HTTPS server's certificate
// (made afresh at every start, for 127.0.0.1 and localhost) and the devices'
// client certificates, which leave as PKCS#12 files.
class Authority final
{
public:
    Authority();
    ~Authority();
    Authority(const Authority &) = delete;
    Authority &operator=(const Authority &) = delete;

    // Loads the CA from folder, or makes it there; then makes the server's
    // certificate and key ("server.pem", "server-key.pem").
    bool setUp(const std::string &folder, std::string *error);

    std::string caPath() const { return folder + "/ca.pem"; }
    std::string serverCertificatePath() const { return folder + "/server.pem"; }
    std::string serverKeyPath() const { return folder + "/server-key.pem"; }

    // A fresh key and a client certificate for commonName, as PKCS#12 bytes
    // protected by password, whose certificate carries friendlyName. Empty
    // on failure.
    std::string issueDevice(const std::string &commonName, const std::string &friendlyName,
                            const std::string &password) const;

private:
    struct Keys;
    std::string folder;
    std::unique_ptr<Keys> keys;
};
