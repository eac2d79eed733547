/*
 * Keeps the sandbox's state in one SQLite database, reached through a single connection. open has
 * to succeed first; it also creates the tables. Each operation then holds the mutex from start to
 * end while it prepares a Statement, binds its values in order and steps it. That lock also keeps
 * sqlite3_changes and sqlite3_last_insert_rowid, which belong to the connection, tied to the
 * statement just run. Unexpected SQL errors leave as exceptions, while outcomes a caller should
 * handle come back as return values.
 */
#include "store.h"

#include "crypto.h"

#include <sqlite3.h>

#include <cstdio>
#include <ctime>
#include <stdexcept>

namespace {

// Run at every open, hence IF NOT EXISTS; editing a table here does not alter one that already
// exists. SQLite keeps the foreign key setting per connection, and the cascade from accounts to
// devices depends on it. certificates.device deliberately references nothing: its rows must
// outlive the device so that the revocation is still listed. AUTOINCREMENT never hands out an old
// device id again, so those rows cannot attach to a later device.
const char *const schema = R"sql(
PRAGMA journal_mode = WAL;
PRAGMA foreign_keys = ON;
CREATE TABLE IF NOT EXISTS settings (
    key TEXT PRIMARY KEY,
    value TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS accounts (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    user TEXT NOT NULL UNIQUE,
    email TEXT NOT NULL,
    name TEXT NOT NULL,
    phone TEXT NOT NULL,
    company TEXT NOT NULL,
    password_hash TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS devices (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    udid TEXT NOT NULL UNIQUE,
    user TEXT NOT NULL REFERENCES accounts(user) ON DELETE CASCADE,
    apn TEXT NOT NULL,
    nick_name TEXT NOT NULL,
    system_name TEXT NOT NULL,
    system_version TEXT NOT NULL,
    proxy_server TEXT NOT NULL,
    proxy_port TEXT NOT NULL,
    image_profile TEXT NOT NULL,
    video_profile TEXT NOT NULL,
    compression INTEGER NOT NULL,
    block_advert INTEGER NOT NULL,
    block_tracking INTEGER NOT NULL,
    regenerate INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS certificates (
    serial TEXT PRIMARY KEY,
    device INTEGER NOT NULL,
    issued INTEGER NOT NULL,
    revoked INTEGER,
    replaced INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS tokens (
    token TEXT PRIMARY KEY,
    expires INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS usage (
    udid TEXT NOT NULL,
    date TEXT NOT NULL,
    bytes INTEGER NOT NULL,
    average INTEGER NOT NULL,
    PRIMARY KEY (udid, date)
);
CREATE TABLE IF NOT EXISTS advice (
    code INTEGER PRIMARY KEY,
    action TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS dial_errors (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    udid TEXT NOT NULL,
    code INTEGER NOT NULL,
    action TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS uploads (
    token TEXT PRIMARY KEY,
    file_name TEXT NOT NULL,
    content BLOB NOT NULL
);
CREATE TABLE IF NOT EXISTS tickets (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    subject TEXT NOT NULL,
    body TEXT NOT NULL,
    requester_name TEXT NOT NULL,
    requester_email TEXT NOT NULL,
    locale_id INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS ticket_uploads (
    ticket INTEGER NOT NULL REFERENCES tickets(id) ON DELETE CASCADE,
    token TEXT NOT NULL REFERENCES uploads(token),
    position INTEGER NOT NULL
);
)sql";

// One prepared statement; values are bound by position, never spliced into
// the text.
class Statement final
{
public:
    // SQLite does not keep the SQL text after preparing it, so a temporary string's c_str() will
    // do. Only the first statement of the text is compiled; several at once need Store::execute.
    Statement(sqlite3 *db, const char *sql) : db(db)
    {
        if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK)
            throw std::runtime_error(std::string("SQL prepare failed: ") + sqlite3_errmsg(db));
    }
    ~Statement() { sqlite3_finalize(statement); }
    // A copy would finalize the same statement twice.
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;

    // Each call fills the next "?", so the order of a bind chain must match the SQL.
    // SQLITE_TRANSIENT makes SQLite copy the bytes at once, which lets callers pass temporaries.
    Statement &bind(const std::string &value)
    {
        check(sqlite3_bind_text(statement, ++index, value.data(), int(value.size()), SQLITE_TRANSIENT));
        return *this;
    }
    // Without this overload a string literal would become a bool, since that conversion ranks
    // above the one to std::string.
    Statement &bind(const char *value) { return bind(std::string(value)); }
    // Kept apart from bind so that the value is stored as a BLOB, not as TEXT.
    Statement &bindBlob(const std::string &value)
    {
        check(sqlite3_bind_blob(statement, ++index, value.data(), int(value.size()), SQLITE_TRANSIENT));
        return *this;
    }
    Statement &bind(std::int64_t value)
    {
        check(sqlite3_bind_int64(statement, ++index, value));
        return *this;
    }
    // Without it a plain int would be ambiguous between the 64-bit and bool overloads.
    Statement &bind(int value) { return bind(std::int64_t(value)); }
    Statement &bind(bool value) { return bind(std::int64_t(value ? 1 : 0)); }
    // SQLite integers are signed; usage() casts the value back when it reads it.
    Statement &bind(std::uint64_t value) { return bind(std::int64_t(value)); }

    // True while there is a row; false when done.
    bool step()
    {
        const int result = sqlite3_step(statement);
        if (result == SQLITE_ROW)
            return true;
        if (result == SQLITE_DONE)
            return false;
        throw std::runtime_error(std::string("SQL step failed: ") + sqlite3_errmsg(db));
    }
    // Runs a statement that may break a constraint; false when it did.
    bool tryRun()
    {
        const int result = sqlite3_step(statement);
        if (result == SQLITE_DONE || result == SQLITE_ROW)
            return true;
        // The low byte holds the primary code, whatever the extended one says: a broken UNIQUE is
        // 2067, and 2067 & 0xff is 19, SQLITE_CONSTRAINT. False therefore covers each kind of
        // constraint and does not tell which one broke.
        if ((result & 0xff) == SQLITE_CONSTRAINT)
            return false;
        throw std::runtime_error(std::string("SQL step failed: ") + sqlite3_errmsg(db));
    }
    // One step completes an INSERT, UPDATE or DELETE; a constraint failure throws here, unlike in
    // tryRun.
    void run() { step(); }

    // Columns count from 0, whereas bound parameters count from 1. Reading through the blob call
    // with an explicit length keeps zero bytes intact, so this serves for uploaded content as well
    // as for text. NULL and zero-length values both give an empty string.
    std::string text(int column) const
    {
        const auto *data = reinterpret_cast<const char *>(sqlite3_column_blob(statement, column));
        return data ? std::string(data, std::size_t(sqlite3_column_bytes(statement, column))) : std::string();
    }
    std::int64_t integer(int column) const { return sqlite3_column_int64(statement, column); }

private:
    void check(int result)
    {
        if (result != SQLITE_OK)
            throw std::runtime_error(std::string("SQL bind failed: ") + sqlite3_errmsg(db));
    }

    sqlite3 *db;
    sqlite3_stmt *statement = nullptr;
    // Position of the last bound value. It is never reset, so a Statement serves for one round of
    // binds.
    int index = 0;
};

// readDevice reads these by position: a column added or moved here has to be added or moved there
// too.
const char *const deviceColumns = "id, udid, user, apn, nick_name, system_name, system_version, proxy_server, "
                                  "proxy_port, image_profile, video_profile, compression, block_advert, "
                                  "block_tracking, regenerate";

// The row must be a statement whose step() has just returned true and whose SELECT starts with
// deviceColumns.
Store::Device readDevice(const Statement &row)
{
    Store::Device device;
    device.id = row.integer(0);
    device.udid = row.text(1);
    device.user = row.text(2);
    device.apn = row.text(3);
    device.nickName = row.text(4);
    device.systemName = row.text(5);
    device.systemVersion = row.text(6);
    device.proxyServer = row.text(7);
    device.proxyPort = row.text(8);
    device.imageProfile = row.text(9);
    device.videoProfile = row.text(10);
    device.compression = row.integer(11) != 0;
    device.blockAdvert = row.integer(12) != 0;
    device.blockTracking = row.integer(13) != 0;
    device.regenerate = row.integer(14) != 0;
    return device;
}

// Made-up but steady counters: the same device and day always give the same
// figures, up to about 800 MB a day.
Store::DayUsage madeUpUsage(const std::string &udid, const std::string &date)
{
    const std::string digest = crypto::sha256Hex(udid + "/" + date);
    // Twelve hex digits are 48 bits, which fit the 64-bit seed. Digits 000000000960 would give
    // 2400 bytes for the day and 2400 / 24 = 100 as the average.
    const std::uint64_t seed = std::stoull(digest.substr(0, 12), nullptr, 16);
    Store::DayUsage day;
    day.date = date;
    day.usage = seed % 800000000ULL;
    day.average = day.usage / 24;
    return day;
}

} // namespace

// Closing works because no Statement outlives the method that made it; SQLite refuses to close a
// connection with statements left open.
Store::~Store()
{
    if (db)
        sqlite3_close(db);
}

bool Store::open(const std::string &path, std::string *error)
{
    std::lock_guard<std::mutex> lock(mutex);
    // With SQLITE_OPEN_NOFOLLOW the open fails if the path contains a symbolic link.
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW, nullptr)
        != SQLITE_OK) {
        *error = db ? sqlite3_errmsg(db) : "out of memory";
        // SQLite usually returns a handle even when opening fails. It carries the error text, so
        // it is closed only after that was read, and then cleared so that the destructor does not
        // close it again.
        sqlite3_close(db);
        db = nullptr;
        return false;
    }
    // Set before the schema runs, since that may already have to wait up to five seconds for
    // another connection's lock.
    sqlite3_busy_timeout(db, 5000);
    // If this fails, db stays set and the destructor closes it.
    try {
        execute(schema);
    } catch (const std::exception &e) {
        *error = e.what();
        return false;
    }
    return true;
}

// Callers already hold the mutex, apart from nothing else being able to take it: std::mutex is not
// recursive, so locking here would deadlock. The text may hold several statements, as the schema
// does.
void Store::execute(const char *sql)
{
    char *message = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
        // Copied first, because the message is SQLite's memory and is freed before the throw.
        const std::string text = message ? message : "unknown error";
        sqlite3_free(message);
        throw std::runtime_error("SQL failed: " + text);
    }
}

std::string Store::setting(const std::string &key)
{
    std::lock_guard<std::mutex> lock(mutex);
    Statement select(db, "SELECT value FROM settings WHERE key = ?");
    select.bind(key);
    // A missing key reads the same as an empty value, and loadOrMake in the settings builds on
    // that.
    return select.step() ? select.text(0) : std::string();
}

void Store::setSetting(const std::string &key, const std::string &value)
{
    std::lock_guard<std::mutex> lock(mutex);
    Statement upsert(db, "INSERT INTO settings (key, value) VALUES (?, ?) "
                         "ON CONFLICT(key) DO UPDATE SET value = excluded.value");
    upsert.bind(key).bind(value).run();
}

// Returns false when the user name is taken; account->id is filled in only on success.
bool Store::addAccount(Account *account)
{
    std::lock_guard<std::mutex> lock(mutex);
    Statement insert(db, "INSERT INTO accounts (user, email, name, phone, company, password_hash) "
                         "VALUES (?, ?, ?, ?, ?, ?)");
    insert.bind(account->user)
        .bind(account->email)
        .bind(account->name)
        .bind(account->phoneNumber)
        .bind(account->company)
        .bind(account->passwordHash);
    if (!insert.tryRun())
        return false;
    account->id = sqlite3_last_insert_rowid(db);
    return true;
}

std::optional<Store::Account> Store::account(const std::string &user)
{
    std::lock_guard<std::mutex> lock(mutex);
    Statement select(db, "SELECT id, user, email, name, phone, company, password_hash FROM accounts WHERE user = ?");
    select.bind(user);
    if (!select.step())
        return std::nullopt;
    Account account;
    account.id = select.integer(0);
    account.user = select.text(1);
    account.email = select.text(2);
    account.name = select.text(3);
    account.phoneNumber = select.text(4);
    account.company = select.text(5);
    account.passwordHash = select.text(6);
    return account;
}

bool Store::deleteAccount(const std::string &user)
{
    std::lock_guard<std::mutex> lock(mutex);
    // The certificates of its devices are withdrawn with them.
    Statement revoke(db, "UPDATE certificates SET revoked = ? WHERE revoked IS NULL AND device IN "
                         "(SELECT id FROM devices WHERE user = ?)");
    // Has to come before the DELETE: that cascades to the devices, after which the subquery would
    // find none and their certificates would stay unrevoked. Certificates withdrawn earlier keep
    // their first date.
    revoke.bind(std::int64_t(std::time(nullptr))).bind(user).run();
    Statement remove(db, "DELETE FROM accounts WHERE user = ?");
    remove.bind(user).run();
    // Counts the accounts row alone, since SQLite leaves cascaded deletions out of this number.
    return sqlite3_changes(db) > 0;
}

std::vector<Store::Device> Store::devices(const std::string &user)
{
    std::lock_guard<std::mutex> lock(mutex);
    // The joined string lives until the end of this declaration, long enough for the constructor.
    Statement select(db, (std::string("SELECT ") + deviceColumns + " FROM devices WHERE user = ? ORDER BY id").c_str());
    select.bind(user);
    std::vector<Device> list;
    while (select.step())
        list.push_back(readDevice(select));
    return list;
}

std::optional<Store::Device> Store::device(const std::string &udid)
{
    std::lock_guard<std::mutex> lock(mutex);
    Statement select(db, (std::string("SELECT ") + deviceColumns + " FROM devices WHERE udid = ?").c_str());
    select.bind(udid);
    if (!select.step())
        return std::nullopt;
    return readDevice(select);
}

// False means that the udid is already in use or, through the foreign key, that the user has no
// account.
bool Store::addDevice(Device *device)
{
    std::lock_guard<std::mutex> lock(mutex);
    Statement insert(db, "INSERT INTO devices (udid, user, apn, nick_name, system_name, system_version, "
                         "proxy_server, proxy_port, image_profile, video_profile, compression, block_advert, "
                         "block_tracking, regenerate) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    insert.bind(device->udid)
        .bind(device->user)
        .bind(device->apn)
        .bind(device->nickName)
        .bind(device->systemName)
        .bind(device->systemVersion)
        .bind(device->proxyServer)
        .bind(device->proxyPort)
        .bind(device->imageProfile)
        .bind(device->videoProfile)
        .bind(device->compression)
        .bind(device->blockAdvert)
        .bind(device->blockTracking)
        .bind(device->regenerate);
    if (!insert.tryRun())
        return false;
    device->id = sqlite3_last_insert_rowid(db);
    return true;
}

// Taken comes from a broken constraint, in practice the UNIQUE on udid. The caller's device is
// overwritten only with Done, by the row read back under the same lock.
Store::Change Store::changeDevice(std::int64_t id, Column column, const std::string &value, Device *device)
{
    // The column name comes from this table, never from the request.
    const char *sql = nullptr;
    switch (column) {
    case Column::Udid:
        sql = "UPDATE devices SET udid = ? WHERE id = ?";
        break;
    case Column::Apn:
        sql = "UPDATE devices SET apn = ? WHERE id = ?";
        break;
    case Column::ProxyServer:
        sql = "UPDATE devices SET proxy_server = ? WHERE id = ?";
        break;
    case Column::ImageProfile:
        sql = "UPDATE devices SET image_profile = ? WHERE id = ?";
        break;
    case Column::VideoProfile:
        sql = "UPDATE devices SET video_profile = ? WHERE id = ?";
        break;
    }
    std::lock_guard<std::mutex> lock(mutex);
    Statement update(db, sql);
    update.bind(value).bind(id);
    if (!update.tryRun())
        return Change::Taken;
    // SQLite counts matched rows even if the value stays the same, so anything but 1 means that
    // the id does not exist.
    if (sqlite3_changes(db) != 1)
        return Change::Gone;
    Statement select(db, (std::string("SELECT ") + deviceColumns + " FROM devices WHERE id = ?").c_str());
    select.bind(id);
    if (!select.step())
        return Change::Gone;
    *device = readDevice(select);
    return Change::Done;
}

bool Store::setRegenerate(std::int64_t id, bool value)
{
    std::lock_guard<std::mutex> lock(mutex);
    Statement update(db, "UPDATE devices SET regenerate = ? WHERE id = ?");
    update.bind(value).bind(id).run();
    // True tells that the device exists, not that the flag was different before.
    return sqlite3_changes(db) == 1;
}

bool Store::takeRegenerate(std::int64_t id)
{
    std::lock_guard<std::mutex> lock(mutex);
    // Tests and clears the flag in one statement, so of several callers only one gets true for
    // each time it was set.
    Statement update(db, "UPDATE devices SET regenerate = 0 WHERE id = ? AND regenerate != 0");
    update.bind(id).run();
    return sqlite3_changes(db) == 1;
}

bool Store::deleteDevice(const std::string &udid)
{
    std::lock_guard<std::mutex> lock(mutex);
    Statement revoke(db, "UPDATE certificates SET revoked = ? WHERE revoked IS NULL AND device IN "
                         "(SELECT id FROM devices WHERE udid = ?)");
    // As in deleteAccount, the certificates are found through the device row and so must be marked
    // before it goes.
    revoke.bind(std::int64_t(std::time(nullptr))).bind(udid).run();
    Statement remove(db, "DELETE FROM devices WHERE udid = ?");
    remove.bind(udid).run();
    return sqlite3_changes(db) > 0;
}

// Withdraws the device's current certificate and enters the new one as a single change. If device
// 7 holds A and B is recorded at time 1000, A ends with revoked = 1000 and replaced = 1, while B
// has revoked NULL.
void Store::recordCertificate(std::int64_t device, const std::string &serial, std::int64_t now)
{
    std::lock_guard<std::mutex> lock(mutex);
    // The transaction keeps a failed insert, such as a repeated serial, from leaving the device
    // with its old certificate withdrawn and no new one. IMMEDIATE takes the write lock at the
    // start.
    execute("BEGIN IMMEDIATE");
    try {
        // Must run before the insert, or it would withdraw the new certificate too.
        Statement replace(db, "UPDATE certificates SET revoked = ?, replaced = 1 WHERE device = ? AND revoked IS NULL");
        replace.bind(now).bind(device).run();
        Statement insert(db, "INSERT INTO certificates (serial, device, issued) VALUES (?, ?, ?)");
        insert.bind(serial).bind(device).bind(now).run();
        execute("COMMIT");
    } catch (...) {
        execute("ROLLBACK");
        throw;
    }
}

std::vector<Store::Revocation> Store::revokedCertificates()
{
    std::lock_guard<std::mutex> lock(mutex);
    Statement select(db, "SELECT serial, revoked, replaced FROM certificates WHERE revoked IS NOT NULL ORDER BY revoked");
    std::vector<Revocation> list;
    while (select.step())
        list.push_back({select.text(0), select.integer(1), select.integer(2) != 0});
    return list;
}

void Store::addToken(const std::string &token, std::int64_t expires)
{
    std::lock_guard<std::mutex> lock(mutex);
    // A token that is already present breaks the primary key and throws.
    Statement insert(db, "INSERT INTO tokens (token, expires) VALUES (?, ?)");
    insert.bind(token).bind(expires).run();
}

bool Store::takeToken(const std::string &token, std::int64_t now)
{
    std::lock_guard<std::mutex> lock(mutex);
    // Expired tokens are cleared first, so the delete below cannot match one. The comparison is
    // strict: a token with expires 1300 can still be taken at 1300, but not at 1301.
    Statement expired(db, "DELETE FROM tokens WHERE expires < ?");
    expired.bind(now).run();
    Statement take(db, "DELETE FROM tokens WHERE token = ?");
    take.bind(token).run();
    // The deletion is itself the check, which makes a token good for one use. The count refers to
    // the second DELETE only.
    return sqlite3_changes(db) == 1;
}

// Covers the 1st of the month up to and including day; a day below 1 gives an empty list. Reading
// also writes: days without a row get their made-up figures stored.
std::vector<Store::DayUsage> Store::usage(const std::string &udid, int year, int month, int day)
{
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<DayUsage> days;
    for (int d = 1; d <= day; ++d) {
        char date[32];
        // Padded with zeros to ten characters for ordinary dates. setUsage has to be given the
        // same form, or its row is not found here.
        std::snprintf(date, sizeof date, "%04d-%02d-%02d", year, month, d);
        const DayUsage madeUp = madeUpUsage(udid, date);
        // OR IGNORE leaves an existing row alone, so figures from setUsage win over made-up ones.
        // The SELECT then returns whichever is stored.
        Statement insert(db, "INSERT OR IGNORE INTO usage (udid, date, bytes, average) VALUES (?, ?, ?, ?)");
        insert.bind(udid).bind(madeUp.date).bind(madeUp.usage).bind(madeUp.average).run();
        Statement select(db, "SELECT bytes, average FROM usage WHERE udid = ? AND date = ?");
        select.bind(udid).bind(madeUp.date);
        DayUsage stored = madeUp;
        if (select.step()) {
            stored.usage = std::uint64_t(select.integer(0));
            stored.average = std::uint64_t(select.integer(1));
        }
        days.push_back(stored);
    }
    return days;
}

void Store::setUsage(const std::string &udid, const DayUsage &usage)
{
    std::lock_guard<std::mutex> lock(mutex);
    // Replaces a made-up row that usage() may already have stored for that day.
    Statement upsert(db, "INSERT INTO usage (udid, date, bytes, average) VALUES (?, ?, ?, ?) "
                         "ON CONFLICT(udid, date) DO UPDATE SET bytes = excluded.bytes, average = excluded.average");
    upsert.bind(udid).bind(usage.date).bind(usage.usage).bind(usage.average).run();
}

std::optional<std::string> Store::advice(std::int64_t code)
{
    std::lock_guard<std::mutex> lock(mutex);
    Statement select(db, "SELECT action FROM advice WHERE code = ?");
    select.bind(code);
    // No entry gives nullopt, which a caller can tell apart from an entry whose action is empty.
    if (!select.step())
        return std::nullopt;
    return select.text(0);
}

void Store::setAdvice(std::int64_t code, const std::string &action)
{
    std::lock_guard<std::mutex> lock(mutex);
    Statement upsert(db, "INSERT INTO advice (code, action) VALUES (?, ?) "
                         "ON CONFLICT(code) DO UPDATE SET action = excluded.action");
    upsert.bind(code).bind(action).run();
}

// Removing a code that has no entry does nothing and raises no error.
void Store::removeAdvice(std::int64_t code)
{
    std::lock_guard<std::mutex> lock(mutex);
    Statement remove(db, "DELETE FROM advice WHERE code = ?");
    remove.bind(code).run();
}

std::vector<std::pair<std::int64_t, std::string>> Store::adviceTable()
{
    std::lock_guard<std::mutex> lock(mutex);
    Statement select(db, "SELECT code, action FROM advice ORDER BY code");
    std::vector<std::pair<std::int64_t, std::string>> table;
    while (select.step())
        table.emplace_back(select.integer(0), select.text(1));
    return table;
}

// The action is kept as its own text, so later changes to the advice table do not alter what was
// recorded.
void Store::recordDialError(const std::string &udid, std::int64_t code, const std::string &action)
{
    std::lock_guard<std::mutex> lock(mutex);
    Statement insert(db, "INSERT INTO dial_errors (udid, code, action) VALUES (?, ?, ?)");
    insert.bind(udid).bind(code).bind(action).run();
}

std::vector<Store::DialError> Store::dialErrors()
{
    std::lock_guard<std::mutex> lock(mutex);
    Statement select(db, "SELECT id, udid, code, action FROM dial_errors ORDER BY id");
    std::vector<DialError> list;
    while (select.step())
        list.push_back({select.integer(0), select.text(1), select.integer(2), select.text(3)});
    return list;
}

void Store::addUpload(const Upload &upload)
{
    std::lock_guard<std::mutex> lock(mutex);
    Statement insert(db, "INSERT INTO uploads (token, file_name, content) VALUES (?, ?, ?)");
    // The content goes through bindBlob; a token used before throws.
    insert.bind(upload.token).bind(upload.fileName).bindBlob(upload.content).run();
}

// Returns the new ticket's id, or -1 if one of the tokens is unknown. An empty token list is fine
// and gives a ticket without attachments.
std::int64_t Store::addTicket(const Ticket &ticket, const std::vector<std::string> &uploadTokens)
{
    std::lock_guard<std::mutex> lock(mutex);
    // All tokens are checked before the transaction starts, so a refusal leaves nothing to undo.
    for (const std::string &token : uploadTokens) {
        Statement known(db, "SELECT 1 FROM uploads WHERE token = ?");
        known.bind(token);
        if (!known.step())
            return -1;
    }
    execute("BEGIN");
    try {
        Statement insert(db, "INSERT INTO tickets (subject, body, requester_name, requester_email, locale_id) "
                             "VALUES (?, ?, ?, ?, ?)");
        insert.bind(ticket.subject)
            .bind(ticket.body)
            .bind(ticket.requesterName)
            .bind(ticket.requesterEmail)
            .bind(ticket.localeId)
            .run();
        // Read before the loop, because each row inserted into ticket_uploads changes the
        // connection's last id.
        const std::int64_t id = sqlite3_last_insert_rowid(db);
        int position = 0;
        for (const std::string &token : uploadTokens) {
            Statement link(db, "INSERT INTO ticket_uploads (ticket, token, position) VALUES (?, ?, ?)");
            // The position preserves the order of the caller's list, by which tickets() sorts the
            // attachments.
            link.bind(id).bind(token).bind(position++).run();
        }
        execute("COMMIT");
        return id;
    } catch (...) {
        // Undoes the ticket and its links together, then lets the caller see the original error.
        execute("ROLLBACK");
        throw;
    }
}

std::vector<Store::Ticket> Store::tickets()
{
    std::lock_guard<std::mutex> lock(mutex);
    Statement select(db, "SELECT id, subject, body, requester_name, requester_email, locale_id FROM tickets "
                         "ORDER BY id");
    std::vector<Ticket> list;
    while (select.step()) {
        Ticket ticket;
        ticket.id = select.integer(0);
        ticket.subject = select.text(1);
        ticket.body = select.text(2);
        ticket.requesterName = select.text(3);
        ticket.requesterEmail = select.text(4);
        ticket.localeId = select.integer(5);
        list.push_back(ticket);
    }
    // A second pass with one query per ticket. Tickets without uploads match no rows and keep an
    // empty attachment list.
    for (Ticket &ticket : list) {
        Statement files(db, "SELECT u.token, u.file_name, u.content FROM ticket_uploads t "
                            "JOIN uploads u ON u.token = t.token WHERE t.ticket = ? ORDER BY t.position");
        files.bind(ticket.id);
        while (files.step())
            ticket.attachments.push_back({files.text(0), files.text(1), files.text(2)});
    }
    return list;
}
