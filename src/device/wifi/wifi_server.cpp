/*
 * Runs the TCP listener that WiFi boards connect to and keeps a table holding at most one
 * connection. start() opens a dual-stack socket (or IPv4 when IPv6 is missing), binds, listens,
 * queues the first accept and then runs the io context on its own thread. Each accepted peer is
 * either refused because a connection is already held, or wrapped in a WifiServerConnection, put
 * in the mutex-guarded table and started. Connections call back on the io thread when they show a
 * board mode, which gives their log-budget place back, and when they stop, which removes them from
 * the table. Other threads read the table through the locked accessors or wait on tableChanged,
 * and a process-wide instance behind its own mutex lets the service reach the server.
 */
#include "device/wifi/wifi_server.h"

#include <pthread.h>

#include <chrono>
#include <utility>
#include <vector>

#include "common/logger.h"
#include "common/paths.h"
#include "common/time_scale.h"

namespace brisel::device {

namespace {

// Pause before accepting again after the listener reported an error (for example no free file
// descriptors), so that a lasting error cannot make the io thread spin.
constexpr std::chrono::seconds kAcceptRetryDelay{1};

// The peer's address as the log budget counts it: an IPv4 peer on the dual-stack socket as IPv4.
std::string peerAddress(const asio::ip::tcp::socket& socket) {
    // The non-throwing form: a peer that is already gone is counted as "unknown" instead of
    // aborting the accept.
    std::error_code error;
    const auto peer = socket.remote_endpoint(error);
    if (error) {
        return "unknown";
    }
    const asio::ip::address address = peer.address();
    if (address.is_v6() && address.to_v6().is_v4_mapped()) {
        return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6()).to_string();
    }
    return address.to_string();
}

}  // namespace

// The io_context gets a concurrency hint of 1 because only the io thread runs it; the work guard
// keeps run() from returning while no accept or timer is pending.
WifiServer::WifiServer(WifiServerSettings settings_)
    : settings(std::move(settings_)),
      io(std::make_shared<asio::io_context>(1)),
      keepRunning(asio::make_work_guard(*io)),
      acceptor(*io),
      acceptRetry(*io),
      logSummary(*io) {}

WifiServer::~WifiServer() {
    // Shutdown is posted so that the acceptor, timers and connections are touched only on the io
    // thread; closing the acceptor completes the pending accept with operation_aborted, which
    // onAccept ignores.
    asio::post(*io, [this] {
        std::error_code ignored;
        acceptor.close(ignored);
        acceptRetry.cancel();
        logSummary.cancel();
        // The connections are copied out under the lock and closed after it is released, because
        // closing reaches connectionDidStop, which locks tableMutex again and erases from the map
        // being walked.
        std::vector<std::shared_ptr<WifiServerConnection>> held;
        {
            std::lock_guard lock(tableMutex);
            for (const auto& entry : connectionsById) {
                held.push_back(entry.second);
            }
        }
        for (const auto& connection : held) {
            connection->closeForShutdown();
        }
    });
    // Dropping the work guard lets run() return once the posted closing work and the completions
    // it causes have run, so the join below finishes.
    keepRunning.reset();
    if (ioThread.joinable()) {
        ioThread.join();
    } else {
        // With no io thread (start() never called, or it failed before making one) the posted
        // closing lambda runs here, on the destroying thread.
        io->run();  // never started: run the closing work here
    }
}

tl::expected<void, WifiServerError> WifiServer::start() {
    common::logger().info("WIFI: WifiServer starting...");
    // A joinable io thread means an earlier start() succeeded; a failed start leaves none, so
    // start() may be tried again.
    if (ioThread.joinable()) {
        return tl::make_unexpected(WifiServerError{"the server is already started"});
    }
    std::error_code error;
    asio::ip::tcp::endpoint endpoint(asio::ip::tcp::v6(), settings.port);
    if (settings.scope == WifiListenScope::loopbackOnly) {
        endpoint = asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), settings.port);
    }
    acceptor.open(endpoint.protocol(), error);
    if (!error && endpoint.protocol() == asio::ip::tcp::v6()) {
        acceptor.set_option(asio::ip::v6_only(false), error);
        if (error) {
            // No IPv6 on this machine: listen on IPv4 only.
            std::error_code ignored;
            acceptor.close(ignored);
            error.clear();
            endpoint = asio::ip::tcp::endpoint(asio::ip::tcp::v4(), settings.port);
            acceptor.open(endpoint.protocol(), error);
        }
    }
    // Each step runs only when all before it succeeded, so error holds the first failure and the
    // message below names it.
    if (!error) {
        // reuse_address lets a restarted service bind the port while connections of the previous
        // run are still in TIME_WAIT.
        acceptor.set_option(asio::ip::tcp::acceptor::reuse_address(true), error);
    }
    if (!error) {
        acceptor.bind(endpoint, error);
    }
    if (!error) {
        acceptor.listen(asio::socket_base::max_listen_connections, error);
    }
    if (!error) {
        // Read back from the socket so that port 0 reports the port the system picked.
        boundPort = acceptor.local_endpoint(error).port();
    }
    if (error) {
        std::error_code ignored;
        acceptor.close(ignored);
        return tl::make_unexpected(WifiServerError{"cannot listen on TCP port " +
                                                   std::to_string(settings.port) + ": " + error.message()});
    }
    // Queued before the io thread exists, so run() finds work at once; every later accept is
    // queued from onAccept or the retry timer.
    acceptNext();
    ioThread = std::thread([this] {
        // The kernel keeps 15 characters of a thread name.
        pthread_setname_np(pthread_self(), std::string(kQueueLabel).substr(22, 15).c_str());
        io->run();
    });
    common::logger().info("WIFI: WifiServer ready.");
    return {};
}

void WifiServer::acceptNext() {
    acceptor.async_accept([this](const std::error_code& error, asio::ip::tcp::socket socket) {
        onAccept(error, std::move(socket));
    });
}

void WifiServer::onAccept(const std::error_code& error, asio::ip::tcp::socket socket) {
    // Aborted or with the listener closed means shutdown: no further accept is queued, which lets
    // the context run out of work.
    if (error == asio::error::operation_aborted || !acceptor.is_open()) {
        return;
    }
    if (error) {
        common::logger().info("WIFI: WifiServer failure, error: " + error.message());
        // The next accept waits kAcceptRetryDelay; shutdown cancelling the timer or closing the
        // acceptor meanwhile stops the retry.
        acceptRetry.expires_after(kAcceptRetryDelay);
        acceptRetry.async_wait([this](const std::error_code& waitError) {
            if (!waitError && acceptor.is_open()) {
                acceptNext();
            }
        });
        return;
    }
    const std::string address = peerAddress(socket);
    // Any entry in the table makes this arrival a refused second board, and the budget is told
    // which of the two it was.
    const bool held = connections() > 0;
    const PeerLogAdmission admission =
        logBudget.admit(address, held ? ConnectionArrival::turnedAway : ConnectionArrival::taken,
                        std::chrono::steady_clock::now());
    const bool logged = admission.logged;
    // When the budget leaves this arrival's lines out, the summary timer is armed so the budget's
    // window is ended when due.
    if (!logged) {
        scheduleLogSummary();
    }
    if (held) {
        if (logged) {
            common::logger().info("WIFI: refused a second board from " + address +
                                  ": one WiFi board at a time; disconnect the other board first");
        }
        std::error_code ignored;
        // A refused peer is shut down and closed at once and the listener goes straight back to
        // accepting.
        socket.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
        socket.close(ignored);
        acceptNext();
        return;
    }
    // The connection shares the io_context and logs its own lines only when the budget admitted
    // this arrival.
    auto connection = std::make_shared<WifiServerConnection>(
        io, std::move(socket), settings, logged ? ConnectionLines::logged : ConnectionLines::leftOut);
    // The admission is kept by id so that connectionShowedBoard can give the place back if the
    // peer proves to be a board.
    budgeted[connection->id()] = BudgetedConnection{address, admission};
    {
        std::lock_guard lock(tableMutex);
        connectionsById[connection->id()] = connection;
    }
    // Notified after the lock is released; threads in waitForConnection re-test the table.
    tableChanged.notify_all();
    connection->start([this](WifiServerConnection& stopped) { connectionDidStop(stopped); },
                      [this](WifiServerConnection& board) { connectionShowedBoard(board); });
    if (logged) {
        common::logger().info("WIFI: WifiServer did open connection " + std::to_string(connection->id()) +
                              " with device: " + connection->remoteEndpoint());
    }
    acceptNext();
}

// Called through the connection's stop callback on the io thread; the budget entry is dropped
// without giving its place back, since only a board returns its place.
void WifiServer::connectionDidStop(WifiServerConnection& connection) {
    {
        std::lock_guard lock(tableMutex);
        connectionsById.erase(connection.id());
    }
    tableChanged.notify_all();
    budgeted.erase(connection.id());
    if (connection.linesLogged()) {
        common::logger().info("WIFI: WifiServer did close connection " + std::to_string(connection.id()));
    }
}

void WifiServer::connectionShowedBoard(WifiServerConnection& connection) {
    // Only the first mode report finds an entry; the entry is gone once the place was given back
    // or the connection stopped.
    if (const auto found = budgeted.find(connection.id()); found != budgeted.end()) {
        logBudget.giveBack(found->second.address, found->second.admission);
        budgeted.erase(found);
    }
}

// At most one summary wait is armed at a time, and none when the budget has no summary due.
void WifiServer::scheduleLogSummary() {
    const auto due = logBudget.summaryDue();
    if (logSummaryArmed || !due) {
        return;
    }
    logSummaryArmed = true;
    logSummary.expires_at(*due);
    logSummary.async_wait([this](const std::error_code& error) {
        // Cleared in every outcome, cancellation at shutdown included, so a later left-out arrival
        // can arm the timer again.
        logSummaryArmed = false;
        if (!error) {
            logBudget.endWindowIfOver(std::chrono::steady_clock::now());
        }
    });
}

std::size_t WifiServer::connections() const {
    std::lock_guard lock(tableMutex);
    return connectionsById.size();
}

std::shared_ptr<WifiServerConnection> WifiServer::getConnection() const {
    std::lock_guard lock(tableMutex);
    if (connectionsById.empty()) {
        return nullptr;
    }
    // onAccept refuses while an entry exists, so the table holds at most one entry and begin() is
    // the held connection.
    return connectionsById.begin()->second;
}

std::shared_ptr<WifiServerConnection> WifiServer::waitForConnection(
    std::chrono::steady_clock::time_point deadline) const {
    std::unique_lock lock(tableMutex);
    std::shared_ptr<WifiServerConnection> found;
    // The predicate runs under tableMutex at each wake-up; if the deadline passes first, found
    // stays empty and null is returned.
    tableChanged.wait_until(lock, deadline, [&] {
        // A connection that has ended leaves the table right after; it is not waited for.
        for (const auto& entry : connectionsById) {
            if (!entry.second->hasEnded()) {
                found = entry.second;
                return true;
            }
        }
        return false;
    });
    return found;
}

std::shared_ptr<WifiServerConnection> WifiServer::connectionById(std::int64_t id) const {
    std::lock_guard lock(tableMutex);
    const auto found = connectionsById.find(id);
    return found == connectionsById.end() ? nullptr : found->second;
}

// --- The service's instance. ---

namespace {

struct ServiceInstance {
    std::mutex mutex;
    std::shared_ptr<WifiServer> server;  // guarded by mutex
};

ServiceInstance& serviceInstance() {
    // A function-local static is built once on first use, even when first reached from several
    // threads.
    static ServiceInstance instance;
    return instance;
}

}  // namespace

WifiServerSettings serviceWifiServerSettings(PresenceNotifier notifyPresence) {
    WifiServerSettings settings;
    settings.notifyPresence = std::move(notifyPresence);
    // Only the stage pause is scaled; the other timings keep their defaults.
    settings.timings.stagePause = common::scaled(settings.timings.stagePause);
    // Without a private folder dumpFolder keeps its default and only an error is logged; the
    // settings are still returned.
    if (auto folder = common::privateTempFolder()) {
        settings.dumpFolder = *folder;
    } else {
        common::logger().error("WIFI: no private temporary folder for firmware transfer dumps (" +
                               folder.error() + "); transfers go on without dumps, check $TMPDIR");
    }
    return settings;
}

void startWifiServer(WifiServerSettings settings) {
    auto server = std::make_shared<WifiServer>(std::move(settings));
    {
        ServiceInstance& instance = serviceInstance();
        std::lock_guard lock(instance.mutex);
        // Stored before start(), so getWifiServer() returns the server even when start fails; an
        // earlier stored server loses this reference here, under instance.mutex.
        instance.server = server;
    }
    if (auto started = server->start(); !started) {
        common::logger().info(
            "WIFI: server didn't start with error " + started.error().message +
            "; WiFi boards cannot connect until the service is restarted with the port free");
    }
}

std::shared_ptr<WifiServer> getWifiServer() {
    ServiceInstance& instance = serviceInstance();
    std::lock_guard lock(instance.mutex);
    return instance.server;
}

bool wifiConnectionExists() {
    const auto server = getWifiServer();
    // No stored server counts as no connection.
    return server && server->connections() > 0;
}

std::shared_ptr<WifiServerConnection> wifiConnection() {
    const auto server = getWifiServer();
    return server ? server->getConnection() : nullptr;
}

}  // namespace brisel::device
