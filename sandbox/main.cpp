#include "backend.h"
#include "connectionthreads.h"
#include "connectionwatch.h"
#include "control.h"
#include "files.h"
#include "helpdesk.h"
#include "inbound.h"
#include "replies.h"
#include "sandbox.h"
#include "values.h"
#include "vpnnetwork.h"
#include "vpnserver.h"

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>
#include <memory>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

// norvane-sandbox --data-dir DIR [--port N] [--advice CODE=ACTION]...
//                 [--update-version V] [--token-lifetime SECONDS]
//                 [--stop-at-end-of-input] [--vpn] [--installer FILE]
//
// A local backend, help desk and download server for the client. The first
// line on standard output is "listening on https://127.0.0.1:PORT/"; the
// client's deployment file is DIR/deployment.ini. SIGTERM, SIGINT or SIGHUP stops it.
// With --vpn (root) it also runs an IKEv2 responder in a network namespace
// of its own, and its servers are the ones the devices are given.
namespace {

constexpr std::size_t maxBody = 8 * 1024 * 1024;
// Connections served at once, each on a thread of its own; more wait their
// turn. Well within the usual limit of 1024 open files.
constexpr std::size_t maxConnections = 512;
// From the start of a connection (or the answer before) to a complete
// request head, and from the head to the answer.
constexpr int headSeconds = 10;
constexpr auto requestTime = std::chrono::seconds(60);

// What the dial-error advice table holds on a first start.
const std::pair<std::int64_t, const char *> defaultAdvice[] = {
    {0, "re-import-user-cert"},     // the client could not install its certificate
    {633, "Reinstall"},             // the VPN device is missing or in use
    {720, "resetnetwork"},          // no PPP control protocol could be agreed
    {789, "Restart"},               // L2TP security layer failure
    {809, "L2TP.noupdate"},         // IKEv2 blocked on the way to the server
    {868, "resetnetwork"},          // the server name does not resolve
    {13801, "re-import-user-cert"}, // IKE credentials unacceptable
    {13806, "re-import-user-cert"}, // no machine certificate
    {13868, "L2TP.update"},         // IKE policy mismatch
};

void usage()
{
    std::cerr << "usage: norvane-sandbox --data-dir DIR [--port N] [--advice CODE=ACTION]...\n"
                 "                       [--update-version V] [--token-lifetime SECONDS]\n"
                 "                       [--stop-at-end-of-input] [--vpn] [--installer FILE]\n";
}

struct Options
{
    std::string dataDir;
    int port = 0;
    std::vector<std::pair<std::int64_t, std::string>> advice;
    bool setUpdate = false;
    std::string updateVersion;
    std::int64_t tokenLifetime = 300;
    bool stopAtEndOfInput = false;
    bool vpn = false;
    std::string installerFile;
};

// Exit code when --vpn cannot run here (no root, no charon, no namespaces).
constexpr int vpnUnavailable = 3;

bool parse(int argc, char **argv, Options *options)
{
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        auto next = [&](std::string *value) {
            if (i + 1 >= argc)
                return false;
            *value = argv[++i];
            return true;
        };
        std::string value;
        if (argument == "--data-dir") {
            if (!next(&options->dataDir) || options->dataDir.empty())
                return false;
        } else if (argument == "--port") {
            if (!next(&value) || !text::isDecimal(value, 5) || std::stoi(value) > 65535)
                return false;
            options->port = std::stoi(value);
        } else if (argument == "--advice") {
            const std::size_t equals = next(&value) ? value.find('=') : std::string::npos;
            if (equals == std::string::npos || !text::isDecimal(value.substr(0, equals), 9)
                || !text::isPlain(value.substr(equals + 1), 100))
                return false;
            options->advice.emplace_back(std::stoll(value.substr(0, equals)), value.substr(equals + 1));
        } else if (argument == "--update-version") {
            if (!next(&options->updateVersion))
                return false;
            options->setUpdate = true;
        } else if (argument == "--token-lifetime") {
            if (!next(&value) || !text::isDecimal(value, 6))
                return false;
            options->tokenLifetime = std::stoll(value);
        } else if (argument == "--stop-at-end-of-input") {
            options->stopAtEndOfInput = true;
        } else if (argument == "--vpn") {
            options->vpn = true;
        } else if (argument == "--installer") {
            if (!next(&options->installerFile) || options->installerFile.empty())
                return false;
        } else {
            return false;
        }
    }
    return !options->dataDir.empty();
}

int fail(const std::string &message)
{
    std::cerr << "norvane-sandbox: " << message << "\n";
    return 1;
}

} // namespace

int main(int argc, char **argv)
{
    Options options;
    if (!parse(argc, argv, &options)) {
        usage();
        return 2;
    }
    ::umask(077);

    // Stop signals are taken by one thread with sigwait; every other thread,
    // the server's workers included, inherits them blocked.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    // The terminal it was started from going away.
    sigaddset(&stopSignals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    Sandbox sandbox;
    std::string folder = files::absolute(options.dataDir);
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    sandbox.dataFolder = folder;
    sandbox.markerFolder = folder + "/markers";
    sandbox.tokenLifetime = options.tokenLifetime;
    std::string error;
    if (!files::prepareFolder(folder, &error) || !files::prepareFolder(sandbox.markerFolder, &error))
        return fail(error);
    if (!sandbox.store.open(folder + "/sandbox.db", &error))
        return fail("unable to open " + folder + "/sandbox.db: " + error);

    try {
        sandbox.settings = Settings::loadOrCreate(sandbox.store);
        if (sandbox.store.setting("advice-made").empty()) {
            for (const auto &row : defaultAdvice)
                sandbox.store.setAdvice(row.first, row.second);
            sandbox.store.setSetting("advice-made", "true");
        }
        for (const auto &row : options.advice) {
            if (row.second.empty())
                sandbox.store.removeAdvice(row.first);
            else
                sandbox.store.setAdvice(row.first, row.second);
        }
        if (options.setUpdate) {
            sandbox.store.setSetting("update-version", options.updateVersion);
            sandbox.store.setSetting("update-tampered", "false");
        }
    } catch (const std::exception &e) {
        return fail(e.what());
    }
    if (!sandbox.authority.setUp(folder, &error) || !sandbox.publisher.setUp(folder, &error))
        return fail(error);
    if (!options.installerFile.empty()) {
        sandbox.installerFile = files::absolute(options.installerFile);
        std::string program;
        if (!files::read(sandbox.installerFile, &program))
            return fail("unable to read the installer " + sandbox.installerFile);
    }

    // Made before the port is taken and gone when main returns, whichever
    // way it does.
    std::unique_ptr<VpnServer> vpn;
    if (options.vpn) {
        vpn = std::make_unique<VpnServer>(sandbox.store, sandbox.authority);
        std::vector<std::string> removed;
        const bool started = vpn->start(folder + "/vpn", &error, &removed);
        for (const std::string &line : removed)
            std::cerr << "norvane-sandbox: removed what a killed sandbox left: " << line << "\n";
        if (!started) {
            std::cerr << "norvane-sandbox: --vpn cannot run: " << error << "\n";
            return vpnUnavailable;
        }
        sandbox.vpn = vpn.get();
        sandbox.servers = vpn->servers();
        sandbox.certificatesChanged = [&vpn] {
            std::string why;
            if (!vpn->refreshRevocations(&why))
                std::cerr << "norvane-sandbox: the VPN server did not take the revocation list: " << why << "\n";
        };
        std::cerr << "norvane-sandbox: VPN server in network namespace " << vpn->namespaceName() << ":";
        for (const auto &server : sandbox.servers)
            std::cerr << " " << server.first << " " << server.second;
        std::cerr << ", pool " << VpnNetwork::poolRange << ", answering " << VpnNetwork::behindAddress
                  << " behind it; charon's log " << vpn->logPath() << "\n";
    }

    httplib::SSLServer server(sandbox.authority.serverCertificatePath().c_str(),
                              sandbox.authority.serverKeyPath().c_str());
    if (!server.is_valid())
        return fail("the TLS server cannot be set up");
    // A client renegotiating again and again would cost a handshake each.
    SSL_CTX_set_options(server.ssl_context(), SSL_OP_NO_RENEGOTIATION);
    ConnectionWatch watch(server.ssl_context(), std::chrono::seconds(headSeconds), requestTime);
    server.new_task_queue = [] { return new ConnectionThreads(maxConnections); };
    server.set_payload_max_length(maxBody);
    // The library's own waits, for a connection's first or next request and
    // for each read, are no shorter than the watch's: on a loaded machine a
    // client may well take a second between its handshake and its request.
    // A stop cuts the connections that wait for a request at once.
    server.set_keep_alive_timeout(headSeconds);
    server.set_read_timeout(headSeconds);
    server.set_pre_routing_handler([&watch](const httplib::Request &request, httplib::Response &response) {
        watch.headRead(request.ssl);
        return inbound::refuse(request, response) ? httplib::Server::HandlerResponse::Handled
                                                  : httplib::Server::HandlerResponse::Unhandled;
    });
    server.set_exception_handler([](const httplib::Request &, httplib::Response &response, std::exception_ptr) {
        reply::httpError(response, 500, "internal error");
    });
    // Errors the server answers on its own get a JSON body too; an answer
    // with a body of its own (a content type) keeps it. After a head or a
    // body it could not read there is no telling where a next request would
    // start: such an answer ends the connection.
    server.set_error_handler([](const httplib::Request &request, httplib::Response &response) {
        if (response.has_header("Content-Type"))
            return;
        reply::httpError(response, response.status, "HTTP status " + std::to_string(response.status));
        if (!request.ssl || response.status == 400)
            inbound::closeAfter(response);
    });
    server.set_logger([&watch](const httplib::Request &request, const httplib::Response &response) {
        watch.answered(request.ssl);
        const std::string line = inbound::logLine(request, response);
        std::fwrite(line.data(), 1, line.size(), stderr);
    });

    Backend backend(sandbox);
    HelpDesk helpDesk(sandbox);
    Control control(sandbox);
    backend.install(server);
    helpDesk.install(server);
    control.install(server);

    // The library's own socket options would let another program of the
    // same user listen on the same port and take a share of the clients.
    int listening = -1;
    server.set_socket_options([&listening](int socket) {
        const int yes = 1;
        ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        listening = socket;
    });
    int port = options.port;
    if (port == 0)
        port = server.bind_to_any_port("127.0.0.1");
    else if (!server.bind_to_port("127.0.0.1", port))
        port = -1;
    // The library listens with room for 5 connections not yet taken; those
    // of a burst beyond it are dropped and retried by their clients a
    // second later.
    if (port <= 0 || ::listen(listening, SOMAXCONN) != 0)
        return fail("unable to listen on 127.0.0.1:" + std::to_string(options.port));
    sandbox.baseUrl = "https://127.0.0.1:" + std::to_string(port) + "/";
    if (!files::writeAtomically(folder + "/deployment.ini",
                                sandbox.settings.deploymentFile(sandbox.baseUrl, sandbox.servers.front().second), &error)
        || !files::writeAtomically(folder + "/control.key", sandbox.settings.controlKey + "\n", &error))
        return fail(error);

    std::atomic<bool> stopped{false};
    std::thread stopper([&server, &watch, &stopped, stopSignals] {
        int signal = 0;
        sigwait(&stopSignals, &signal);
        stopped = true;
        // A stop that comes before the server runs would be lost (a test
        // may close the input as soon as it has read the first line).
        while (!server.is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // Clients with nothing to ask are let go first; once the server has
        // stopped, main may end and the watch with it.
        watch.cutWaiting();
        server.stop();
    });
    stopper.detach();
    if (options.stopAtEndOfInput) {
        // A test that starts the sandbox holds its standard input open; when
        // that process ends, even by a crash, the sandbox stops with it.
        std::thread watcher([] {
            char byte = 0;
            while (std::cin.get(byte)) {
            }
            ::kill(::getpid(), SIGTERM);
        });
        watcher.detach();
    }

    std::printf("listening on %s\n", sandbox.baseUrl.c_str());
    std::fflush(stdout);
    const bool listened = server.listen_after_bind();
    sandbox.certificatesChanged = nullptr;
    sandbox.vpn = nullptr;
    vpn.reset();
    std::fprintf(stderr, "norvane-sandbox: stopped\n");
    return listened || stopped ? 0 : 1;
}
