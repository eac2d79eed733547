#pragma once

#include "platform/ras.h"

namespace platform {

// The remote-access phone book and dialer of Windows (rasapi32), always the
// default phone book. The portable records are converted to the system's
// own; a record the caller hands over with another dwSize than the portable
// constants is refused before any system call. Windows reports each dial on
// a notifier thread of its own.
class Win32Ras final : public Ras
{
public:
    quint32 validateEntryName(const QString &entry) override;
    quint32 entryPropertiesSize(const QString &entry, quint32 *entrySize, quint32 *deviceInfoSize) override;
    quint32 entryProperties(const QString &entry, RasEntry *properties) override;
    quint32 setEntryProperties(const QString &entry, const RasEntry &properties) override;
    quint32 deleteEntry(const QString &entry) override;
    quint32 deviceCount(quint32 *count) override;
    quint32 devices(QList<RasDevice> *list) override;
    quint32 setCredentials(const QString &entry, const RasCredentials &credentials, bool clear) override;
    quint32 dial(const RasDialParams &params, RasDialNotifier notifier,
                 std::atomic<RasConnection> *connection) override;
    quint32 connectStatus(RasConnection connection, RasConnStatus *status) override;
    quint32 hangUp(RasConnection connection) override;
};

} // namespace platform
