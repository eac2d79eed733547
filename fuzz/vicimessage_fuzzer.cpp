// A packet from charon's control socket, as the strongSwan client reads it:
// its type, its name and the message tree. A message that decodes must
// encode again to a form that decodes to the same tree.

#include "platform/host/viciclient.h"
#include "platform/host/vicimessage.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

// Walks the tree the way the client reads replies.
void read(const platform::ViciMessage &message)
{
    for (const QByteArray &key : message.keys()) {
        (void)message.value(key);
        (void)message.list(key);
    }
    for (const QByteArray &name : message.sectionNames())
        read(message.section(name));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray packet(reinterpret_cast<const char *>(data), int(size));
    platform::ViciClient::Packet type{};
    QByteArray name;
    platform::ViciMessage message;
    if (!platform::ViciClient::parse(packet, &type, &name, &message))
        return 0;
    read(message);
    const platform::ViciMessage copy = message;
    const QByteArray encoded = copy.encode();
    platform::ViciMessage again;
    if (!platform::ViciMessage::decode(encoded, &again) || again != message)
        std::abort();
    return 0;
}
