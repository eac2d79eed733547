/*
 * Makes the random values that the sandbox shares with its client and writes them out as an INI
 * text. loadOrCreate asks the store for each value and saves a fresh one only where none is kept,
 * so the store has to be open by then. deploymentFile then joins these values with the fixed ones
 * and the caller's base URL.
 */
#include "settings.h"

#include "crypto.h"
#include "store.h"

namespace {

const char lower[] = "abcdefghijklmnopqrstuvwxyz";
const char lowerDigits[] = "abcdefghijklmnopqrstuvwxyz0123456789";
const char upperDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
// Printable characters that need no quoting in an INI value; "&" and "+"
// are among them so that a value sent unencoded in a query breaks at once.
const char printable[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_.!*+&";

// The caller has already made the new value when this runs; it is dropped if the store has one. An
// empty stored value counts as missing and is replaced.
std::string loadOrMake(Store &store, const std::string &key, const std::string &made)
{
    const std::string stored = store.setting(key);
    if (!stored.empty())
        return stored;
    store.setSetting(key, made);
    return made;
}

// n characters from alphabet, with "&" and "+" at random places, so that
// percent-encoding of query values is put to the test every time.
std::string checkCode(std::size_t n)
{
    // n must be at least 2, as the subtraction is unsigned. For n = 8 this gives six characters,
    // and the two signs below fill up the rest.
    std::string code = crypto::randomString(n - 2, letters);
    // Seven digits match the seven places in a code of six characters; the modulo keeps shorter
    // codes in range. With "ABCDEF" and "26", "&" goes to place 2, giving "AB&CDEF", and "+" to
    // place 6, giving "AB&CDE+F".
    const std::string position = crypto::randomString(2, "0123456");
    code.insert(std::size_t(position[0] - '0') % (code.size() + 1), 1, '&');
    code.insert(std::size_t(position[1] - '0') % (code.size() + 1), 1, '+');
    return code;
}

} // namespace

Settings Settings::loadOrCreate(Store &store)
{
    Settings s;
    // The names are the keys in the store: renaming one makes a new value at the next start, and
    // deployment files written before no longer agree with it.
    s.apiId = loadOrMake(store, "ApiId", crypto::randomString(32, lowerDigits));
    s.accountCheckCode = loadOrMake(store, "AccountCheckCode", checkCode(8));
    s.signUpCheckCode = loadOrMake(store, "SignUpCheckCode", crypto::randomString(6, upperDigits));
    // The random part is drawn from letters and digits, so the only ":" is the one that divides
    // address and password.
    s.helpDeskCredentials = loadOrMake(store, "HelpDeskCredentials",
                                       "support@sandbox.test:" + crypto::randomString(20, letters));
    s.vpnUser = loadOrMake(store, "vpnUser", crypto::randomString(7, lower));
    s.vpnPassword = loadOrMake(store, "vpnPassword", crypto::randomString(11, printable));
    s.vpnPresharedKey = loadOrMake(store, "vpnPresharedKey", crypto::randomString(7, lower));
    s.userFileKey = loadOrMake(store, "userFileKey", crypto::randomString(32, letters));
    s.userFileIv = loadOrMake(store, "userFileIv", crypto::randomString(16, letters));
    s.certificatePassword = loadOrMake(store, "certificatePassword", crypto::randomString(6, lower));
    // Unlike the other values, this one is not written into the deployment file.
    s.controlKey = loadOrMake(store, "controlKey", crypto::randomHex(32));
    return s;
}

const std::string &Settings::serviceDomain()
{
    // Built at the first call, so it is ready even for code that runs during static
    // initialization, and the returned reference stays valid.
    static const std::string value = "vpn.sandbox.test";
    return value;
}

const std::string &Settings::tenantCode()
{
    static const std::string value = "nv";
    return value;
}

const std::string &Settings::alternateVpnServer()
{
    static const std::string value = "127.0.0.2";
    return value;
}

const std::vector<std::pair<std::string, std::string>> &Settings::defaultServers()
{
    // Names that resolve on any machine, so that the client's dialer finds
    // them.
    static const std::vector<std::pair<std::string, std::string>> list{{"US", "localhost"}, {"UK", "127.0.0.1"}};
    return list;
}

// baseUrl must end in "/", because the paths are simply appended. Values go in without quoting or
// escaping, so the alphabets above must stay free of characters that mean something in an INI
// file.
std::string Settings::deploymentFile(const std::string &baseUrl, const std::string &defaultServer) const
{
    std::string ini;
    ini += "; Written by norvane-sandbox for the client; made afresh at every start.\n";
    ini += "; Holds secrets: keep it to yourself.\n\n";
    ini += "[service]\n";
    ini += "BackendBaseUrl=" + baseUrl + "\n";
    // "nv" is spelled out here and has to change together with tenantCode().
    ini += "TenantApiBase=" + baseUrl + "v3/nv/\n";
    ini += "ApiId=" + apiId + "\n";
    ini += "AccountCheckCode=" + accountCheckCode + "\n";
    ini += "SignUpCheckCode=" + signUpCheckCode + "\n";
    ini += "HelpDeskBaseUrl=" + baseUrl + "helpdesk/\n";
    ini += "HelpDeskCredentials=" + helpDeskCredentials + "\n";
    ini += "InstallerUrl=" + baseUrl + "download/NorvaneSetup.exe\n";
    ini += "DefaultVpnServer=" + defaultServer + "\n";
    ini += "AlternateVpnServer=" + alternateVpnServer() + "\n";
    ini += "DiagnosticServer=127.0.0.1\n";
    ini += "ReachabilityHost=localhost\n";
    ini += "TrustedCaFile=ca.pem\n";
    ini += "PublisherKeyFile=publisher.pem\n\n";
    ini += "[client]\n";
    ini += "serviceDomain=" + serviceDomain() + "\n";
    ini += "vpnUser=" + vpnUser + "\n";
    ini += "vpnPassword=" + vpnPassword + "\n";
    ini += "vpnPresharedKey=" + vpnPresharedKey + "\n";
    ini += "userFileKey=" + userFileKey + "\n";
    ini += "userFileIv=" + userFileIv + "\n";
    ini += "certificatePassword=" + certificatePassword + "\n";
    ini += "WebSiteUrl=" + baseUrl + "site\n";
    return ini;
}
