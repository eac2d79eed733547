#pragma once

#include "system/pingthread.h"

#include <QString>

// How one echo measurement of a support request reads in the ticket.

// "success: N% loss" with the lost share of the echoes, no decimals, or
// "failure" when not one echo came back.
QString lossText(const PingResultList &results);

// "Nms" with the integer mean round trip of the echoes that came back, or
// "failure" when none did.
QString latencyText(const PingResultList &results);

// The text for a measurement of the given kind: "loss" gives lossText, any
// other kind latencyText.
QString pingResultText(const QString &type, const PingResultList &results);
