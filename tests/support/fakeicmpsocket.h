#pragma once

#include "platform/icmpsocket.h"

#include <QList>

class FakeIcmp;

// A socket of FakeIcmp: receives what the responder made for its requests,
// one datagram a call, and otherwise waits out its receive time-out.
class FakeIcmpSocket final : public platform::IcmpSocket
{
public:
    explicit FakeIcmpSocket(FakeIcmp *icmp);

    int sendTo(const QByteArray &datagram, quint32 address) override;
    bool setReceiveTimeout(int milliseconds) override;
    int receive(QByteArray *datagram, int maxSize) override;
    int lastError() const override { return error; }

private:
    FakeIcmp *icmp;
    QList<QByteArray> pending;
    int timeout = 0;
    int error = 0;
};
