#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct sqlite3;

// The sandbox's state in one SQLite file: accounts, devices, certificate
// tokens, usage counters, the dial-error advice table, help-desk uploads and
// tickets, and the generated settings. Every value reaches SQL as a bound
// parameter. One connection, one lock: the handlers of all request threads
// take turns, which SQLite would impose on writers anyway.
class Store final
{
public:
    struct Account
    {
        std::int64_t id = 0;
        std::string user;
        std::string email;
        std::string name;
        std::string phoneNumber;
        std::string company;
        std::string passwordHash;
    };

    struct Device
    {
        std::int64_t id = 0;
        std::string udid;
        std::string user;
        std::string apn;
        std::string nickName;
        std::string systemName;
        std::string systemVersion;
        std::string proxyServer;
        std::string proxyPort;
        std::string imageProfile;
        std::string videoProfile;
        bool compression = false;
        bool blockAdvert = false;
        bool blockTracking = false;
        bool regenerate = false;
    };

    struct DayUsage
    {
        std::string date; // yyyy-MM-dd
        std::uint64_t usage = 0;
        std::uint64_t average = 0;
    };

    struct Upload
    {
        std::string token;
        std::string fileName;
        std::string content;
    };

    struct Ticket
    {
        std::int64_t id = 0;
        std::string subject;
        std::string body;
        std::string requesterName;
        std::string requesterEmail;
        std::int64_t localeId = 0;
        std::vector<Upload> attachments;
    };

    struct DialError
    {
        std::int64_t id = 0;
        std::string udid;
        std::int64_t code = 0;
        std::string action;
    };

    // A device certificate that no longer counts: replaced by a newer one
    // of its device, or withdrawn when the device or its account went.
    struct Revocation
    {
        std::string serial;
        std::int64_t time = 0;
        bool replaced = false;
    };

    Store() = default;
    ~Store();
    Store(const Store &) = delete;
    Store &operator=(const Store &) = delete;

    bool open(const std::string &path, std::string *error);

    std::string setting(const std::string &key);
    void setSetting(const std::string &key, const std::string &value);

    // False when the account name is taken.
    bool addAccount(Account *account);
    std::optional<Account> account(const std::string &user);
    bool deleteAccount(const std::string &user);

    std::vector<Device> devices(const std::string &user);
    std::optional<Device> device(const std::string &udid);
    // False when the udid is taken.
    bool addDevice(Device *device);

    // The text columns a request may change. A change writes its column
    // alone, so requests on one device that change different columns at the
    // same time keep each other's changes.
    enum class Column { Udid, Apn, ProxyServer, ImageProfile, VideoProfile };
    enum class Change { Done, Gone, Taken };
    // Sets one column of the device with this id and reads the row back in
    // the same step into *device. Taken: a udid that belongs to another
    // device; Gone: no such device.
    Change changeDevice(std::int64_t id, Column column, const std::string &value, Device *device);
    // Sets the certificate regeneration flag; false when the device is gone.
    bool setRegenerate(std::int64_t id, bool value);
    // Clears the flag and tells whether it was set, in one step.
    bool takeRegenerate(std::int64_t id);
    bool deleteDevice(const std::string &udid);

    // A certificate issued to the device: it replaces the ones issued to it
    // before. Deleting a device or an account withdraws its certificates.
    void recordCertificate(std::int64_t device, const std::string &serial, std::int64_t now);
    // Every replaced or withdrawn certificate, oldest first.
    std::vector<Revocation> revokedCertificates();

    void addToken(const std::string &token, std::int64_t expires);
    // Removes the token; true only when it existed and had not expired.
    bool takeToken(const std::string &token, std::int64_t now);

    // The counters of the days 1 to day of the month, oldest first; days
    // that have none yet get made-up ones that stay the same from then on.
    std::vector<DayUsage> usage(const std::string &udid, int year, int month, int day);
    void setUsage(const std::string &udid, const DayUsage &usage);

    std::optional<std::string> advice(std::int64_t code);
    void setAdvice(std::int64_t code, const std::string &action);
    void removeAdvice(std::int64_t code);
    std::vector<std::pair<std::int64_t, std::string>> adviceTable();
    void recordDialError(const std::string &udid, std::int64_t code, const std::string &action);
    std::vector<DialError> dialErrors();

    void addUpload(const Upload &upload);
    // -1 when one of the upload tokens is unknown; nothing is stored then.
    std::int64_t addTicket(const Ticket &ticket, const std::vector<std::string> &uploadTokens);
    std::vector<Ticket> tickets();

private:
    void execute(const char *sql);

    std::mutex mutex;
    sqlite3 *db = nullptr;
};
