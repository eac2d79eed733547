/*
 * Answers the HTTP requests of the sandbox's service: accounts, devices, usage, certificates,
 * servers and updates. install binds each path to a handler, which parses the query or form into
 * Values, checks the credentials its operation calls for, validates the input and then reads or
 * changes sandbox.store. The helpers that can refuse a request write the error reply themselves,
 * so their callers just return. portableApi is a second dispatcher that picks an operation by the
 * "api" value. Fetching a certificate takes two requests in order: token stores a token, and
 * certificate uses it up.
 */
#include "backend.h"

#include "crypto.h"
#include "files.h"
#include "replies.h"
#include "sandbox.h"
#include "values.h"

#include <httplib.h>

#include <QJsonArray>

#include <chrono>
#include <ctime>

namespace {

// The profile names accepted for both images and videos, by addDevice and deviceOption alike.
const char *const profiles[] = {"low", "medium", "high", "excellent", "untouched", "original"};

// The comparison is exact, so "Low" is refused.
bool isProfile(const std::string &text)
{
    for (const char *profile : profiles) {
        if (text == profile)
            return true;
    }
    return false;
}

// Strict on purpose of the later conversion: addDevice reads a switch as on when it equals "true",
// so "1" or "TRUE" would otherwise turn into off without an error.
bool isBool(const std::string &text)
{
    return text == "true" || text == "false";
}

// Seconds since 1970 by the system clock. Token expiry, certificate records and the sign-up date
// check all use it, so they agree with one another.
std::int64_t now()
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The id is sent as text, the three switches as JSON booleans. Handlers that return a device use
// this one shape, and userJson nests it.
QJsonObject deviceJson(const Store::Device &device)
{
    return QJsonObject{
        {QStringLiteral("id"), QString::number(device.id)},
        {QStringLiteral("udid"), reply::text(device.udid)},
        {QStringLiteral("user"), reply::text(device.user)},
        {QStringLiteral("apn"), reply::text(device.apn)},
        {QStringLiteral("nickName"), reply::text(device.nickName)},
        {QStringLiteral("systemName"), reply::text(device.systemName)},
        {QStringLiteral("systemVersion"), reply::text(device.systemVersion)},
        {QStringLiteral("proxyServer"), reply::text(device.proxyServer)},
        {QStringLiteral("proxyPort"), reply::text(device.proxyPort)},
        {QStringLiteral("imageProfile"), reply::text(device.imageProfile)},
        {QStringLiteral("videoProfile"), reply::text(device.videoProfile)},
        {QStringLiteral("compression"), device.compression},
        {QStringLiteral("blockAdvert"), device.blockAdvert},
        {QStringLiteral("blockTracking"), device.blockTracking},
    };
}

// Only a hash of the password is kept; the reply carries the one the request
// was made with, because the client takes the whole record from it.
QJsonObject userJson(const Store::Account &account, const std::vector<Store::Device> &devices,
                     const std::string &password)
{
    QJsonArray list;
    for (const Store::Device &device : devices)
        list.append(deviceJson(device));
    return QJsonObject{
        {QStringLiteral("id"), QString::number(account.id)},
        {QStringLiteral("user"), reply::text(account.user)},
        {QStringLiteral("password"), reply::text(password)},
        {QStringLiteral("email"), reply::text(account.email)},
        {QStringLiteral("name"), reply::text(account.name)},
        {QStringLiteral("phoneNumber"), reply::text(account.phoneNumber)},
        {QStringLiteral("company"), reply::text(account.company)},
        {QStringLiteral("devices"), list},
    };
}

// Applies the Gregorian leap rule: February has 29 days in 2024 and 2000 but 28 in 1900. *days is
// left alone when the month is out of range.
bool daysInMonth(int year, int month, int *days)
{
    static const int lengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12)
        return false;
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    *days = lengths[month - 1] + (month == 2 && leap ? 1 : 0);
    return true;
}

} // namespace

// Parses the raw request target with Values, the same parser formValues uses for a body, so
// queries and forms follow the same rules. On false the 400 reply is already written and the
// caller must not write another.
bool queryValues(const httplib::Request &request, Values *values, httplib::Response &response)
{
    // For "/getuser.json?user=a" the mark is at 13 and the query is "user=a". Without a question
    // mark the query is empty and still goes through the parser. The view points into
    // request.target, so it must not outlive the request.
    const std::size_t mark = request.target.find('?');
    const std::string_view query = mark == std::string::npos ? std::string_view()
                                                             : std::string_view(request.target).substr(mark + 1);
    if (values->parse(query))
        return true;
    reply::httpError(response, 400, "malformed query");
    return false;
}

// Like queryValues, but for a request body; on false the reply, 415 or 400, is already written.
bool formValues(const httplib::Request &request, Values *values, httplib::Response &response)
{
    // A form without a content type of its own is taken as URL-encoded, the
    // default of most HTTP clients.
    const std::string type = request.get_header_value("Content-Type");
    // rfind with position 0 is a prefix test, so a type followed by parameters such as ";
    // charset=utf-8" passes.
    if (!type.empty() && type.rfind("application/x-www-form-urlencoded", 0) != 0) {
        reply::httpError(response, 415, "a URL-encoded form is expected");
        return false;
    }
    if (values->parse(request.body))
        return true;
    reply::httpError(response, 400, "malformed form");
    return false;
}

// The registered handlers hold this pointer, so the Backend has to outlive the server's use of
// them.
void Backend::install(httplib::Server &server)
{
    // Turns a member function into the plain callable httplib expects. Both lambdas copy what they
    // capture, since the inner one is kept after install returns.
    auto route = [this](void (Backend::*handler)(const Request &, Response &)) {
        return [this, handler](const Request &request, Response &response) { (this->*handler)(request, response); };
    };
    server.Get("/getuser.json", route(&Backend::getUser));
    server.Get("/adduser.json", route(&Backend::addUser));
    server.Get("/checkUserAccount.json", route(&Backend::checkUserAccount));
    server.Get("/adddevice.json", route(&Backend::addDevice));
    server.Get("/getdevice.json", route(&Backend::getDevice));
    server.Post("/v3/nv/encp/", route(&Backend::changeDevice));
    server.Post("/v3/nv/deviceoption/", route(&Backend::deviceOption));
    server.Get("/portableapi/", route(&Backend::portableApi));
    server.Get("/v3/nv/checkupdates/", route(&Backend::checkUpdates));
    server.Get("/download/update.zip", route(&Backend::downloadUpdate));
    server.Get("/download/NorvaneSetup.exe", route(&Backend::downloadInstaller));
}

// Compares with the second half of each pair, the host; the first half is the display name that
// servers() sends.
bool Backend::isServerHost(const std::string &host) const
{
    for (const auto &server : sandbox.servers) {
        if (server.second == host)
            return true;
    }
    return false;
}

// Here "check" carries the account's password, unlike in addUser and checkUserAccount, where it is
// a fixed code from the settings.
void Backend::getUser(const Request &request, Response &response)
{
    Values values;
    if (!queryValues(request, &values, response))
        return;
    std::string user;
    std::string password;
    if (!values.get("user", &user) || !values.get("check", &password))
        return reply::failure(response, BackendError::InvalidValue, "user and check are required");
    // Unknown account and wrong password give different error codes.
    const auto account = sandbox.store.account(user);
    if (!account)
        return reply::failure(response, BackendError::UnknownUser, "no such account");
    if (!crypto::checkPassword(password, account->passwordHash))
        return reply::failure(response, BackendError::InvalidPassword, "wrong password");
    // The devices are looked up by the stored user name rather than by the text of the request.
    reply::success(response, {{QStringLiteral("user"),
                               userJson(*account, sandbox.store.devices(account->user), password)}});
}

// Creates an account once the sign-up code, the tenant code and the fields have passed. Nothing is
// stored before the last check, so a refused request leaves no trace in the store.
void Backend::addUser(const Request &request, Response &response)
{
    Values values;
    if (!queryValues(request, &values, response))
        return;
    if (!crypto::equalSecrets(values["check"], sandbox.settings.signUpCheckCode))
        return reply::failure(response, BackendError::InvalidCheck, "wrong check code");
    // Tests that the keys are there; their contents are judged further down.
    for (const char *key : {"creationDate", "user", "password", "name", "email", "phoneNumber", "company"}) {
        if (!values.has(key))
            return reply::failure(response, BackendError::InvalidValue, std::string("missing value: ") + key);
    }
    if (values["company"] != Settings::tenantCode())
        return reply::failure(response, BackendError::UnknownCompany, "unknown tenant code");
    // The digit test comes first because std::stoll throws on text that is not a number. The date
    // may differ from the server's clock by up to 86,400 seconds either way: at 1,700,000,000 the
    // accepted range is 1,699,913,600 to 1,700,086,400.
    const std::string &created = values["creationDate"];
    if (!text::isDecimal(created, 12) || std::llabs(std::stoll(created) - now()) > 24 * 3600)
        return reply::failure(response, BackendError::InvalidValue,
                              "creationDate must be the current time in seconds since 1970");
    Store::Account account;
    account.user = values["user"];
    account.email = values["email"];
    account.name = values["name"];
    account.phoneNumber = values["phoneNumber"];
    account.company = values["company"];
    const std::string &password = values["password"];
    if (!text::isEmail(account.email))
        return reply::failure(response, BackendError::InvalidValue, "email is not an e-mail address");
    // The e-mail address doubles as the login name, so the two fields have to be identical,
    // including case.
    if (account.user != account.email)
        return reply::failure(response, BackendError::InvalidValue, "user must be the e-mail address");
    if (password.empty() || !text::isPlain(password, 128))
        return reply::failure(response, BackendError::InvalidValue, "password must be 1 to 128 characters");
    if (!text::isPlain(account.name, 100) || !text::isPlain(account.phoneNumber, 32))
        return reply::failure(response, BackendError::InvalidValue, "name or phoneNumber is malformed");
    // Hashed after the field checks, so that malformed requests do not cost a hash.
    account.passwordHash = crypto::hashPassword(password);
    // The store decides whether the name is free; there is no separate lookup beforehand that
    // could be out of date by the time of the insert.
    if (!sandbox.store.addAccount(&account))
        return reply::failure(response, BackendError::UserExists, "the account exists");
    // A new account has no devices yet, hence the empty list. The password comes from the request,
    // since the account holds just its hash.
    reply::success(response, {{QStringLiteral("user"), userJson(account, {}, password)}});
}

// Tells whether an account exists and returns no account data. It is guarded by the account check
// code, not by the user's password.
void Backend::checkUserAccount(const Request &request, Response &response)
{
    Values values;
    if (!queryValues(request, &values, response))
        return;
    if (!crypto::equalSecrets(values["check"], sandbox.settings.accountCheckCode))
        return reply::failure(response, BackendError::InvalidCheck, "wrong check code");
    std::string user;
    if (!values.get("user", &user))
        return reply::failure(response, BackendError::InvalidValue, "user is required");
    if (!sandbox.store.account(user))
        return reply::failure(response, BackendError::UnknownUser, "no such account");
    reply::success(response);
}

// Enrols a device for an existing account. The values are copied and checked first, then the owner
// is looked up, and the insert comes last.
void Backend::addDevice(const Request &request, Response &response)
{
    Values values;
    if (!queryValues(request, &values, response))
        return;
    if (!crypto::equalSecrets(values["check"], sandbox.settings.accountCheckCode))
        return reply::failure(response, BackendError::InvalidCheck, "wrong check code");
    // A missing key is reported by name here, before any value is judged.
    for (const char *key : {"udid", "user", "apn", "nickName", "systemVersion", "imageProfile", "videoProfile",
                            "compression", "blockAdvert", "blockTracking", "systemName", "proxyServer",
                            "proxyPort"}) {
        if (!values.has(key))
            return reply::failure(response, BackendError::InvalidValue, std::string("missing value: ") + key);
    }
    Store::Device device;
    device.udid = values["udid"];
    device.user = values["user"];
    device.apn = values["apn"];
    device.nickName = values["nickName"];
    device.systemName = values["systemName"];
    device.systemVersion = values["systemVersion"];
    device.proxyServer = values["proxyServer"];
    device.proxyPort = values["proxyPort"];
    device.imageProfile = values["imageProfile"];
    device.videoProfile = values["videoProfile"];
    // The udid later identifies the device in requests and is the common name of its certificate,
    // so its form is fixed from the start.
    if (!text::isUdid(device.udid))
        return reply::failure(response, BackendError::InvalidValue, "udid must be 32 lower-case hex digits");
    // These are the two values changeDevice switches between with OPTION OFF and ON.
    if (device.apn != "desktop" && device.apn != "portable")
        return reply::failure(response, BackendError::InvalidValue, "apn must be desktop or portable");
    if (!isProfile(device.imageProfile) || !isProfile(device.videoProfile))
        return reply::failure(response, BackendError::InvalidValue, "unknown profile");
    // Must precede the conversions below, which treat everything but "true" as off.
    if (!isBool(values["compression"]) || !isBool(values["blockAdvert"]) || !isBool(values["blockTracking"]))
        return reply::failure(response, BackendError::InvalidValue, "switches must be true or false");
    if (!text::isPlain(device.nickName, 100) || !text::isPlain(device.systemName, 50)
        || !text::isPlain(device.systemVersion, 50) || !text::isPlain(device.proxyPort, 20))
        return reply::failure(response, BackendError::InvalidValue, "malformed device text");
    // selectServer applies the same test when the proxy server is changed later.
    if (!isServerHost(device.proxyServer))
        return reply::failure(response, BackendError::UnknownServer, "proxyServer is not a server of the service");
    device.compression = values["compression"] == "true";
    device.blockAdvert = values["blockAdvert"] == "true";
    device.blockTracking = values["blockTracking"] == "true";
    // Keeps a device from being stored without an owner; getDevice depends on the owner for its
    // password check.
    if (!sandbox.store.account(device.user))
        return reply::failure(response, BackendError::UnknownUser, "no such account");
    // A refused insert is reported as a duplicate udid.
    if (!sandbox.store.addDevice(&device))
        return reply::failure(response, BackendError::DeviceExists, "the udid is enrolled already");
    reply::success(response, {{QStringLiteral("device"), deviceJson(device)}});
}

// The request names no user: the device leads to its owner, and "check" must be that owner's
// password.
void Backend::getDevice(const Request &request, Response &response)
{
    Values values;
    if (!queryValues(request, &values, response))
        return;
    std::string password;
    std::string udid;
    if (!values.get("check", &password) || !values.get("udid", &udid))
        return reply::failure(response, BackendError::InvalidValue, "check and udid are required");
    const auto device = sandbox.store.device(udid);
    if (!device)
        return reply::failure(response, BackendError::UnknownDevice, "no such device");
    // A device whose account no longer exists is answered like a wrong password.
    const auto owner = sandbox.store.account(device->user);
    if (!owner || !crypto::checkPassword(password, owner->passwordHash))
        return reply::failure(response, BackendError::InvalidPassword, "wrong password");
    reply::success(response, {{QStringLiteral("device"), deviceJson(*device)}});
}

// Shared start of the two form handlers: it parses the form, checks the API id and finds the
// device. An empty result means the error reply is already written. On success *values stays
// filled, so the caller can read its own fields from it.
std::optional<Store::Device> Backend::formDevice(const Request &request, Response &response, Values *values)
{
    if (!formValues(request, values, response))
        return std::nullopt;
    if (!crypto::equalSecrets((*values)["APIID"], sandbox.settings.apiId)) {
        reply::failure(response, BackendError::InvalidApiId, "wrong API id");
        return std::nullopt;
    }
    auto device = sandbox.store.device((*values)["UDID"]);
    // Writes the reply and then falls through, so the empty optional itself tells the caller to
    // stop.
    if (!device)
        reply::failure(response, BackendError::UnknownDevice, "no such device");
    return device;
}

// One path serves two operations. With UDIDMD5 present the device gets a new udid; without it,
// OPTION ON or OFF sets apn to "portable" or "desktop".
void Backend::changeDevice(const Request &request, Response &response)
{
    Values values;
    auto device = formDevice(request, response, &values);
    if (!device)
        return;
    const std::string &option = values["OPTION"];
    // The default suits the ON and OFF branch; the UDIDMD5 branch replaces it.
    Store::Column column = Store::Column::Apn;
    std::string value;
    if (values.has("UDIDMD5")) {
        // A new identifier for the device: its adapters changed.
        if (option != "ON" || !text::isUdid(values["UDIDMD5"]))
            return reply::failure(response, BackendError::InvalidValue, "OPTION ON and a udid in UDIDMD5 expected");
        column = Store::Column::Udid;
        value = values["UDIDMD5"];
    } else if (option == "ON" || option == "OFF") {
        value = option == "ON" ? "portable" : "desktop";
    } else {
        return reply::failure(response, BackendError::InvalidValue, "OPTION must be ON or OFF");
    }
    // The row is addressed by id because the udid may be the very value that changes. device is
    // handed over for the store to update, and the success reply is built from it.
    switch (sandbox.store.changeDevice(device->id, column, value, &*device)) {
    case Store::Change::Taken:
        return reply::failure(response, BackendError::DeviceExists, "the udid belongs to another device");
    case Store::Change::Gone:
        return reply::failure(response, BackendError::UnknownDevice, "no such device");
    case Store::Change::Done:
        break;
    }
    reply::success(response, {{QStringLiteral("device"), deviceJson(*device)}});
}

// Sets the image or video profile of a device. OPTION selects the column and VALUE must be one of
// the known profiles.
void Backend::deviceOption(const Request &request, Response &response)
{
    Values values;
    auto device = formDevice(request, response, &values);
    if (!device)
        return;
    const std::string &option = values["OPTION"];
    const std::string &value = values["VALUE"];
    if ((option != "IMAGE" && option != "VIDEO") || !isProfile(value))
        return reply::failure(response, BackendError::InvalidValue, "OPTION IMAGE or VIDEO and a profile expected");
    // The test above leaves IMAGE and VIDEO as the possible options, so whatever is not IMAGE is
    // VIDEO.
    const auto column = option == "IMAGE" ? Store::Column::ImageProfile : Store::Column::VideoProfile;
    // A profile is no identifier, so there is no separate answer for Taken; a result other than
    // Done is reported as a missing device.
    if (sandbox.store.changeDevice(device->id, column, value, &*device) != Store::Change::Done)
        return reply::failure(response, BackendError::UnknownDevice, "no such device");
    reply::success(response, {{QStringLiteral("device"), deviceJson(*device)}});
}

// Checks the API id once for the whole group, then hands the parsed values to the method chosen by
// "api". Most refusals in this group are plain HTTP errors such as 403 or 404, not the
// BackendError replies of the other handlers.
void Backend::portableApi(const Request &request, Response &response)
{
    Values values;
    if (!queryValues(request, &values, response))
        return;
    if (!crypto::equalSecrets(values["ApiID"], sandbox.settings.apiId))
        return reply::httpError(response, 403, "wrong API id");
    const std::string &api = values["api"];
    if (api == "getdesktopdevicehistoricalusage")
        return usage(values, response);
    if (api == "rasdialerror")
        return dialError(values, response);
    if (api == "gen_token")
        return token(response);
    if (api == "getcert")
        return certificate(values, response);
    if (api == "checkcertregenerate")
        return regenerate(values, response);
    if (api == "populateservers")
        return servers(values, response);
    if (api == "setudidserver")
        return selectServer(values, response);
    // Reached when no name above matched; the comparison is case-sensitive.
    reply::httpError(response, 400, "unknown api");
}

// Returns the usage records the store holds for a device and a date, together with their sum.
void Backend::usage(const Values &values, Response &response)
{
    const std::string &udid = values["deviceudid"];
    const std::string &y = values["y"];
    const std::string &m = values["m"];
    const std::string &d = values["d"];
    // Month and day come with two digits each, the time zone is UTC.
    if (values["tz"] != "0" || y.size() != 4 || !text::isDecimal(y, 4) || m.size() != 2 || !text::isDecimal(m, 2)
        || d.size() != 2 || !text::isDecimal(d, 2))
        return reply::httpError(response, 400, "tz=0, a four-digit y and two-digit m and d expected");
    // Both length and digits were checked above, so std::stoi cannot throw or overflow; "07" gives
    // 7.
    const int year = std::stoi(y);
    const int month = std::stoi(m);
    const int day = std::stoi(d);
    int length = 0;
    // length is set only when the month is valid, and the order of the tests ensures it is not
    // read otherwise. For 2023-02-29 length is 28, so the date is refused.
    if (!daysInMonth(year, month, &length) || day < 1 || day > length)
        return reply::httpError(response, 400, "no such date");
    if (!sandbox.store.device(udid))
        return reply::httpError(response, 404, "no such device");
    // total adds up the records that are listed, so MonthlyUsage agrees with the summary in the
    // same reply.
    QJsonArray summary;
    std::uint64_t total = 0;
    for (const Store::DayUsage &usage : sandbox.store.usage(udid, year, month, day)) {
        total += usage.usage;
        summary.append(QJsonObject{{QStringLiteral("date"), reply::text(usage.date)},
                                   {QStringLiteral("usage"), QString::number(usage.usage)},
                                   {QStringLiteral("average"), QString::number(usage.average)}});
    }
    // The amounts are sent as text, because a reader that takes JSON numbers as doubles would lose
    // precision above 2^53.
    reply::json(response, 200,
                {{QStringLiteral("device_usage"),
                  QJsonObject{{QStringLiteral("info"),
                               QJsonObject{{QStringLiteral("MonthlyUsage"), QString::number(total)}}},
                              {QStringLiteral("summary"), summary}}}});
}

// Looks up the advice for a dial-up error code, records the event and returns the advice to the
// client.
void Backend::dialError(const Values &values, Response &response)
{
    const std::string &udid = values["udid"];
    const std::string &code = values["errorcode"];
    // Checked before std::stoll, which throws on text that is not a number.
    if (!text::isDecimal(code, 9))
        return reply::httpError(response, 400, "errorcode must be a decimal number");
    if (!sandbox.store.device(udid))
        return reply::httpError(response, 404, "no such device");
    // A code without advice gives an empty action; the error is still recorded and answered with
    // 200, so such codes can be found in the records.
    const std::string action = sandbox.store.advice(std::stoll(code)).value_or(std::string());
    sandbox.store.recordDialError(udid, std::stoll(code), action);
    reply::json(response, 200,
                {{QStringLiteral("rasdialerror"),
                  QJsonObject{{QStringLiteral("Action"), reply::text(action)},
                              {QStringLiteral("error"), reply::text(code)}}}});
}

// Creates a random token and stores it with its expiry time. It is tied to no user: certificate
// takes it and asks for the account's password separately.
void Backend::token(Response &response)
{
    const std::string token = crypto::randomHex(16);
    // The stored value is a point in time, not a duration: with a lifetime of 60 seconds, a token
    // made at 1000 is stored with 1060.
    sandbox.store.addToken(token, now() + sandbox.tokenLifetime);
    reply::json(response, 200, {{QStringLiteral("token"), QJsonObject{{QStringLiteral("name"), reply::text(token)}}}});
}

// Hands out a new client certificate. The order is token, format, account, device, regenerate
// flag, issue, record, reply; a refusal after the first step has already used up the token, and
// the client needs a new one to try again.
void Backend::certificate(const Values &values, Response &response)
{
    // The token goes first, whatever follows: each one opens one attempt.
    if (!sandbox.store.takeToken(values["token"], now()))
        return reply::httpError(response, 403, "unknown, used or expired token");
    if (values["crt_type"] != "p12")
        return reply::httpError(response, 400, "crt_type must be p12");
    // An unknown user and a wrong password share one answer.
    const auto account = sandbox.store.account(values["Userid"]);
    if (!account || !crypto::checkPassword(values["password"], account->passwordHash))
        return reply::httpError(response, 403, "wrong user or password");
    // The device must belong to the account that just gave its password. Another user's device is
    // answered exactly like one that does not exist.
    const auto device = sandbox.store.device(values["Deviceudid"]);
    if (!device || device->user != account->user)
        return reply::httpError(response, 404, "no such device for this user");
    // The flag is taken before the certificate is made: one set while it is
    // being made asks for a newer one and stays.
    const bool regenerate = sandbox.store.takeRegenerate(device->id);
    std::string serial;
    // The udid becomes the common name and also, with the service domain appended, the friendly
    // name. The bundle is protected by the password from the settings, not by the user's own.
    const std::string p12 = sandbox.authority.issueDevice(device->udid, device->udid + "." + Settings::serviceDomain(),
                                                          sandbox.settings.certificatePassword, &serial);
    if (p12.empty()) {
        // Puts the flag back if it had been set, so that a failed attempt does not lose the
        // request for a new certificate.
        if (regenerate)
            sandbox.store.setRegenerate(device->id, true);
        return reply::httpError(response, 500, "unable to issue the certificate");
    }
    // The device's earlier certificates stop counting before this one
    // leaves.
    sandbox.store.recordCertificate(device->id, serial, now());
    // The callback is optional. It is called after the certificate has been recorded, so a
    // listener that reads the store finds the new state.
    if (sandbox.certificatesChanged)
        sandbox.certificatesChanged();
    response.status = 200;
    response.set_content(p12, "application/x-pkcs12");
}

// Reports the flag without clearing it, so a client can ask repeatedly; certificate is what takes
// the flag.
void Backend::regenerate(const Values &values, Response &response)
{
    const auto device = sandbox.store.device(values["udid"]);
    if (!device)
        return reply::httpError(response, 404, "no such device");
    reply::json(response, 200,
                {{QStringLiteral("Status"), QJsonObject{{QStringLiteral("regenerate"), device->regenerate}}}});
}

// Lists the configured servers. The "server" value is the host that isServerHost accepts, so a
// client can send it back unchanged to setudidserver.
void Backend::servers(const Values &values, Response &response)
{
    if (values["os"] != "win")
        return reply::httpError(response, 400, "os must be win");
    QJsonArray list;
    for (const auto &server : sandbox.servers)
        list.append(QJsonObject{{QStringLiteral("name"), reply::text(server.first)},
                                {QStringLiteral("server"), reply::text(server.second)}});
    reply::json(response, 200, {{QStringLiteral("Servers"), list}});
}

// Changes a device's proxy server. Success and failure both answer with status 200, so the client
// has to read "result".
void Backend::selectServer(const Values &values, Response &response)
{
    auto device = sandbox.store.device(values["udid"]);
    // The chain stops at the first failed test: device is checked before it is dereferenced, and
    // the store is changed only after the client and the server have been accepted.
    const bool done = device && values["client"] == "norvanedesktop" && isServerHost(values["server"])
        && sandbox.store.changeDevice(device->id, Store::Column::ProxyServer, values["server"], &*device)
            == Store::Change::Done;
    reply::json(response, 200,
                {{QStringLiteral("Status"),
                  QJsonObject{{QStringLiteral("result"), done ? QStringLiteral("Successful") : QStringLiteral("Failed")}}}});
}

// Announces the published version. The version in the request is checked for its form but not
// compared with the published one, so a client that is up to date receives the same answer.
void Backend::checkUpdates(const Request &request, Response &response)
{
    Values values;
    if (!queryValues(request, &values, response))
        return;
    const std::string &version = values["version"];
    bool wellFormed = !version.empty() && version.size() <= 20 && values["os"] == "win";
    // Accepts digits and dots in any arrangement: "1.2.3" passes, "1.2b" does not. Once wellFormed
    // is false it stays false.
    for (char c : version)
        wellFormed = wellFormed && ((c >= '0' && c <= '9') || c == '.');
    if (!wellFormed)
        return reply::failure(response, BackendError::InvalidValue, "a version of digits and dots and os=win expected");
    // An empty setting stands for nothing published; downloadUpdate reads the same setting and
    // refuses with 404 in that case.
    const std::string published = sandbox.store.setting("update-version");
    if (published.empty())
        return reply::failure(response, BackendError::NoUpdate, "no version is published");
    // The answer travels inside the status object, where "name" is the
    // archive's address.
    reply::json(response, 200,
                {{QStringLiteral("status"),
                  QJsonObject{{QStringLiteral("error"), false},
                              {QStringLiteral("code"), 0},
                              {QStringLiteral("softwareversion"), reply::text(published)},
                              {QStringLiteral("name"), reply::text(sandbox.baseUrl + "download/update.zip")}}}});
}

// Builds the archive anew for each request, from the version published at that moment, so it may
// be newer than the one an earlier checkUpdates announced.
void Backend::downloadUpdate(const Request &, Response &response)
{
    const std::string published = sandbox.store.setting("update-version");
    if (published.empty())
        return reply::httpError(response, 404, "no version is published");
    // The last argument is true just when the setting holds the text "true"; other contents count
    // as false.
    const std::string archive = sandbox.publisher.updateArchive(published, sandbox.markerFolder,
                                                                sandbox.store.setting("update-tampered") == "true");
    if (archive.empty())
        return reply::httpError(response, 500, "unable to build the update archive");
    response.status = 200;
    response.set_content(archive, "application/zip");
}

// Serves one of two programs. With installerFile set, that file is read and signed; without it,
// the publisher makes an installer itself from the marker folder.
void Backend::downloadInstaller(const Request &, Response &response)
{
    std::string program;
    // The read is attempted only when a file is configured, so program stays empty and unused in
    // the other case.
    if (!sandbox.installerFile.empty() && !files::read(sandbox.installerFile, &program))
        return reply::httpError(response, 500, "unable to read the installer");
    const std::string installer = sandbox.installerFile.empty() ? sandbox.publisher.installer(sandbox.markerFolder)
                                                                : sandbox.publisher.sign(program);
    // Covers both sources, since either publisher call signals failure with an empty result.
    if (installer.empty())
        return reply::httpError(response, 500, "unable to sign the installer");
    response.status = 200;
    response.set_content(installer, "application/octet-stream");
}
