#pragma once

#include <QString>

// The diagnostics block that a support request carries below the user's text.
// Each echo test fills one placeholder with its result.
namespace TicketTemplate {

constexpr const char *networkPlace = "NETWORK_PING_TEST";
constexpr const char *server1Place = "SERVER1_PING_TEST";
constexpr const char *server2Place = "SERVER2_PING_TEST";
constexpr const char *latencyPlace = "LATENCY_TEST";

// The user's text first, then the block with the installation id and the
// four placeholders; the block's last line has no line break.
QString compose(const QString &userText, const QString &installationId);

// text with every occurrence of place replaced by result.
QString fill(QString text, const QString &place, const QString &result);

} // namespace TicketTemplate
