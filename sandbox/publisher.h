#pragma once

#include <memory>
#include <string>

// The publisher of downloadable programs: an Ed25519 key kept in the data
// folder ("publisher-key.pem", and "publisher.pem" for the client), which
// signs the stand-ins for the updater and the installer. A signed file is the
// program's bytes, then the signature of their SHA-256 digest, its length
// (4 bytes, big-endian) and the line "~Norvane signature appended~".
//
// The stand-ins are shell scripts: each writes a marker file (its arguments
// and working folder) into the marker folder and exits.
class Publisher final
{
public:
    Publisher();
    ~Publisher();
    Publisher(const Publisher &) = delete;
    Publisher &operator=(const Publisher &) = delete;

    bool setUp(const std::string &folder, std::string *error);
    std::string publicKeyPath() const { return folder + "/publisher.pem"; }

    // program followed by its signature; empty on failure.
    std::string sign(const std::string &program) const;

    // The update archive: "Updater.exe" (the signed updater stand-in, which
    // writes markerFolder/updater-ran) and "version.txt". A tampered archive
    // holds an updater changed after signing.
    std::string updateArchive(const std::string &version, const std::string &markerFolder, bool tampered) const;
    // The signed installer stand-in, which writes markerFolder/installer-ran.
    std::string installer(const std::string &markerFolder) const;

    static std::string standIn(const std::string &what, const std::string &markerPath);

private:
    struct Key;
    std::string folder;
    std::unique_ptr<Key> key;
};
