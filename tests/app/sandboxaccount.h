#pragma once

#include <QString>

// What a client started at log-on finds on a computer where its user signed
// up earlier: an account of the sandbox with this computer enrolled (by this
// computer's own adapters, as the client identifies it), and in dataFolder
// the encrypted user file and the automatic-connection choice.
//
// The requests go through the client's own backend client to the
// deployment that is current in this process, which must be the sandbox's.
// Waits for the answers with its own event loop; false with the reason in
// *error when a step fails.
bool prepareSavedAccount(const QString &dataFolder, const QString &email, const QString &password, bool autoConnect,
                         QString *error);
