// The backend's JSON replies as ServerApi reads them: the body is parsed,
// its secrets masked for the debug line, and the reply slot named by the
// first byte reads the envelope and builds its records (account, device,
// server list, counters, version, dial-error advice, token, certificate
// check, server choice).

#include "api/serverapi.h"
#include "fuzz/fuzzsupport.h"

#include <QNetworkReply>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

// A reply that has finished with the given body, as the network access
// manager hands it over.
class CannedReply final : public QNetworkReply
{
public:
    explicit CannedReply(const QByteArray &body)
        : body(body)
    {
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
        setFinished(true);
    }

    void finish() { emit finished(); }
    void abort() override {}
    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override { return body.size() - at + QNetworkReply::bytesAvailable(); }

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        const qint64 count = qMin(maxSize, qint64(body.size()) - at);
        if (count <= 0)
            return -1;
        std::memcpy(data, body.constData() + at, size_t(count));
        at += count;
        return count;
    }

private:
    QByteArray body;
    qint64 at = 0;
};

// The reply slots that read JSON. The help desk's upload slot is left out:
// it sends the next request.
const char *const replySlots[] = {
    "userReply",          "userExistsReply",   "deviceReply",    "countersReply",
    "checkRasDialErrorReply", "getTokenReply", "checkCertReply", "populateServersReply",
    "selectServerReply",  "versionReply",
};
constexpr std::size_t slotCount = sizeof(replySlots) / sizeof(replySlots[0]);

ServerApi &serverApi()
{
    static ServerApi *api = [] {
        fuzz::setUp();
        auto *made = new ServerApi;
        // The receiver owns the servers of a list.
        QObject::connect(made, &ServerApi::populateServersAnswer, [](const QList<Server *> &servers) {
            qDeleteAll(servers);
        });
        return made;
    }();
    return *api;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    ServerApi &api = serverApi();
    CannedReply reply(QByteArray(reinterpret_cast<const char *>(data + 1), int(size - 1)));
    reply.setObjectName(QStringLiteral("fuzz"));
    reply.setProperty("method", QByteArray(replySlots[data[0] % slotCount]));
    reply.setProperty("ignore_error", (data[0] & 0x80) != 0);
    // The dispatch slot is private: reached by name, as a reply reaches it.
    QObject::connect(&reply, SIGNAL(finished()), &api, SLOT(jsonReply()));
    reply.finish();
    return 0;
}
