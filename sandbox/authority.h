#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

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
    // on failure. *serial gets the certificate's serial number (upper-case
    // hexadecimal).
    std::string issueDevice(const std::string &commonName, const std::string &friendlyName,
                            const std::string &password, std::string *serial = nullptr) const;

    // The VPN server's certificate (PEM) and its fresh key (PEM): an IKE
    // server certificate whose names are the server addresses.
    bool issueVpnServer(const std::vector<std::string> &addresses, std::string *certificatePem,
                        std::string *keyPem) const;

    // A certificate the CA has withdrawn: replaced by a newer one or
    // revoked with its device.
    struct Revocation
    {
        std::string serial;    // upper-case hexadecimal
        std::int64_t time = 0; // seconds since the epoch
        bool replaced = false; // superseded rather than withdrawn
    };
    // The CA's revocation list (PEM) of these certificates, valid for 30
    // days; a higher number marks a newer list. Empty on failure.
    std::string revocationList(const std::vector<Revocation> &revoked, std::int64_t number) const;

private:
    struct Keys;
    std::string folder;
    std::unique_ptr<Keys> keys;
};
