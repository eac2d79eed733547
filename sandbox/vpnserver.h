#pragma once

#include "vpnnetwork.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <thread>
#include <utility>
#include <vector>

class Authority;
class Store;

// The sandbox's IKEv2 responder (--vpn): strongSwan's charon of its own, in
// the network namespace of a VpnNetwork, with a server certificate from the
// sandbox's CA for the server addresses, an address pool and the network
// behind it. It accepts the device certificates of the sandbox's CA except
// those in the CA's revocation list, which holds every certificate that was
// replaced or withdrawn with its device.
//
// Its files are in the folder given to start (charon's configuration, the
// swanctl folder, the log, the control socket). charon runs with its own
// /run, so it never meets another charon of the machine, and it is killed
// by the kernel when the sandbox dies, however it dies.
class VpnServer final
{
public:
    static constexpr const char *charonPath = "/usr/lib/ipsec/charon";

    VpnServer(Store &store, const Authority &authority);
    ~VpnServer();
    VpnServer(const VpnServer &) = delete;
    VpnServer &operator=(const VpnServer &) = delete;

    // Empty when this machine can run the server, else why not (root, the
    // programs).
    static std::string unavailableReason();

    // Removes what killed sandboxes left, makes the network and the files in
    // folder, and starts the responder. *removed gets a line per stale
    // thing removed. On failure nothing stays behind.
    bool start(const std::string &folder, std::string *error, std::vector<std::string> *removed);
    // The responder, its namespace, the link and the route go.
    void stop();

    // A server outage: the responder is killed, as a crash or a power cut
    // would end it (its clients are not told), and started again.
    bool stopResponder(std::string *error);
    bool startResponder(std::string *error);
    bool responderRunning();

    // Writes the CA's revocation list anew and gives it to the responder.
    bool refreshRevocations(std::string *error);

    // The servers, (name, address).
    std::vector<std::pair<std::string, std::string>> servers() const;
    std::string namespaceName() const { return network.namespaceName(); }
    std::string socketPath() const { return folder + "/charon.vici"; }
    std::string logPath() const { return folder + "/charon.log"; }

private:
    bool writeFiles(std::string *error);
    bool writeRevocations(std::string *error);
    bool launch(std::string *error);
    void endResponder(bool graceful);
    bool swanctl(const std::vector<std::string> &arguments, std::string *error);
    // Runs task on the launcher thread and waits for it: charon's death
    // signal is tied to the thread that started it, which must live as long
    // as the sandbox.
    void onLauncher(const std::function<void()> &task);

    Store &store;
    const Authority &authority;
    std::string ipPath;
    std::string swanctlPath;
    VpnNetwork network;
    std::string folder;
    std::mutex lock; // one change of the responder at a time
    pid_t charon = -1;
    std::int64_t crlNumber = 0;

    std::thread launcher;
    std::mutex tasksLock;
    std::condition_variable tasksChanged;
    std::deque<std::function<void()>> tasks;
    bool quitting = false;
};
