/*
 * Serves the fake flashing tools on a single thread: start() binds a SOCK_SEQPACKET Unix socket,
 * and the constructor starts run(), which polls the listener and the wake eventfd and hands each
 * accepted tool to serve(), one connection after another. serve() reads one message, parses the
 * tool name and arguments, counts the arrival, waits in awaitRelease() while replies are held,
 * then takes an override or the handler's reply, records the call and sends back exitStatus and
 * output. The record, the overrides and the counters share one mutex, and `arrived` wakes the
 * waitFor methods after each change. holdReplies(false) and the destructor wake the thread through
 * the two eventfds.
 */
#include "support/flash_tool_server.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <utility>

namespace brisel::test {

namespace {

using namespace std::chrono_literals;

// How long serve() waits, in milliseconds, for a connected tool to send its request before
// dropping it.
constexpr int kRequestWaitMs = 5000;

}  // namespace

tl::expected<std::unique_ptr<FlashToolServer>, std::string> FlashToolServer::start(
    std::filesystem::path socketPath, ToolHandler handler) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string text = socketPath.string();
    // sun_path must also hold the terminating NUL copied below, hence >= rather than >.
    if (text.size() >= sizeof address.sun_path) {
        return tl::unexpected("socket path too long (" + std::to_string(text.size()) + " bytes): " + text);
    }
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    // SOCK_SEQPACKET keeps message boundaries, so a single recv in serve() gets one whole request.
    common::FileDescriptor listener(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    if (!listener.valid()) {
        return tl::unexpected("cannot make a socket: " + std::string(std::strerror(errno)));
    }
    std::error_code ignored;
    // A socket file left at the path would make bind fail; errors from remove, such as there being
    // no file, are ignored.
    std::filesystem::remove(socketPath, ignored);
    if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener.get(), 16) != 0) {
        return tl::unexpected("cannot listen on " + text + ": " + std::strerror(errno));
    }
    // The constructor is private, so std::make_unique cannot reach it.
    return std::unique_ptr<FlashToolServer>(
        new FlashToolServer(std::move(socketPath), std::move(handler), std::move(listener)));
}

// Members are initialised in declaration order, and thread is declared last, so run() starts only
// after the listener, both eventfds and the counters exist.
FlashToolServer::FlashToolServer(std::filesystem::path socketPath, ToolHandler handler_,
                                 common::FileDescriptor listener_)
    : path(std::move(socketPath)),
      handler(std::move(handler_)),
      listener(std::move(listener_)),
      wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      releaseWake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      thread([this] { run(); }) {}

FlashToolServer::~FlashToolServer() {
    // Releasing first lets a tool held in awaitRelease be answered, so serve() returns and run()
    // can reach the poll that sees the wake.
    holdReplies(false);
    const std::uint64_t one = 1;
    // Any nonzero write makes the eventfd readable; run() sees it and returns.
    [[maybe_unused]] auto written = ::write(wake.get(), &one, sizeof one);
    thread.join();
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}

void FlashToolServer::run() {
    for (;;) {
        std::array<pollfd, 2> watched{pollfd{listener.get(), POLLIN, 0}, pollfd{wake.get(), POLLIN, 0}};
        // The 1 s timeout only makes the loop poll again, and EINTR does the same; any other poll
        // error ends serving for good.
        if (::poll(watched.data(), watched.size(), 1000) < 0 && errno != EINTR) {
            std::fprintf(stderr, "flash tool server: poll failed: %s; tools can no longer be served\n",
                         std::strerror(errno));
            return;
        }
        // The wake is checked before the listener, so a connection that is pending at shutdown is
        // not accepted.
        if ((watched[1].revents & POLLIN) != 0) {
            return;
        }
        if ((watched[0].revents & POLLIN) != 0) {
            // The FileDescriptor closes the client at the end of this block, after serve() has
            // answered.
            common::FileDescriptor client(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
            if (client.valid()) {
                serve(client.get());
            }
        }
    }
}

void FlashToolServer::serve(int client) {
    pollfd request{client, POLLIN, 0};
    // Zero means the wait timed out and a negative value means an error; either way the tool is
    // neither recorded nor answered.
    if (::poll(&request, 1, kRequestWaitMs) <= 0) {
        std::fprintf(stderr, "flash tool server: a tool connected and sent nothing; it was dropped\n");
        return;
    }
    std::string message(kToolMessageLimit, '\0');
    // With SEQPACKET, the part of a message beyond kToolMessageLimit bytes is discarded.
    const ssize_t count = ::recv(client, message.data(), message.size(), 0);
    // Zero means the tool closed without sending anything.
    if (count <= 0) {
        return;
    }
    message.resize(static_cast<std::size_t>(count));
    ToolCall call;
    // Passing false makes parse return a discarded value instead of throwing on bad text.
    const auto json = nlohmann::json::parse(message, nullptr, false);
    if (json.is_discarded() || !json.is_object() || !json.contains("tool") || !json["tool"].is_string() ||
        !json.contains("arguments") || !json["arguments"].is_array()) {
        // A malformed request still gets status 2 and is recorded with an empty tool name, but it
        // is not counted as an arrival and is never held.
        call.reply = ToolReply{2, "fake flash tool: malformed request\n"};
    } else {
        call.tool = json["tool"].get<std::string>();
        for (const auto& argument : json["arguments"]) {
            // Arguments that are not strings are kept as their JSON text; for example, 5 becomes
            // "5" and true becomes "true".
            call.arguments.push_back(argument.is_string() ? argument.get<std::string>() : argument.dump());
        }
        {
            std::lock_guard lock(mutex);
            // The arrival is counted before any hold, so waitForArrivals sees a tool that is still
            // waiting.
            ++arrivals;
        }
        arrived.notify_all();
        // A tool that ended while held is recorded with an empty reply, and nothing is sent to it.
        if (!awaitRelease(client)) {
            call.endedWhileHeld = true;
            {
                std::lock_guard lock(mutex);
                ++endedWhileHeld;
                recorded.push_back(std::move(call));
            }
            arrived.notify_all();
            return;
        }
        // The override is looked up under the mutex, but the handler runs outside it, so the lock
        // is not held while the handler runs.
        std::optional<ToolReply> forced;
        {
            std::lock_guard lock(mutex);
            if (auto found = overrides.find(call.tool); found != overrides.end()) {
                forced = found->second;
            }
        }
        call.reply = forced ? *forced : handler(call.tool, call.arguments);
    }
    nlohmann::ordered_json reply;
    reply["exitStatus"] = call.reply.exitStatus;
    reply["output"] = call.reply.output;
    // The replace handler turns invalid UTF-8 in the output into replacement characters instead of
    // throwing.
    const std::string text = reply.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    // Recorded before the tool has its answer: once the tool has ended, and the service with it has
    // replied, the call is there to be read.
    {
        std::lock_guard lock(mutex);
        recorded.push_back(std::move(call));
    }
    arrived.notify_all();
    // The reply is cut at kToolMessageLimit bytes; MSG_NOSIGNAL keeps a tool that has already gone
    // from raising SIGPIPE.
    [[maybe_unused]] auto sent =
        ::send(client, text.data(), std::min(text.size(), kToolMessageLimit), MSG_NOSIGNAL);
}

// The snapshot of releases lets a release free this tool even if holdReplies(true) follows it at
// once: releases 3 at entry, then release and hold again, gives holding true but releases 4, so
// the call returns true.
bool FlashToolServer::awaitRelease(int client) {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    std::size_t released = 0;
    {
        std::lock_guard lock(mutex);
        released = releases;
    }
    for (;;) {
        {
            std::lock_guard lock(mutex);
            if (!holding || releases != released) {
                return true;
            }
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left <= 0ms) {
            // After 60 s, the tool is answered as if it had been released.
            return true;
        }
        // The tool sends nothing after its request: the socket turns readable only when the tool ends.
        std::array<pollfd, 2> watched{pollfd{client, POLLIN, 0}, pollfd{releaseWake.get(), POLLIN, 0}};
        if (::poll(watched.data(), watched.size(), static_cast<int>(left.count())) < 0 && errno != EINTR) {
            // A poll error other than EINTR also ends the hold, and the tool gets its reply.
            return true;
        }
        if ((watched[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            // Data, hang-up or error on the client all mean the tool's end has closed.
            return false;
        }
        if ((watched[1].revents & POLLIN) != 0) {
            std::uint64_t count = 0;
            // Reading resets the eventfd counter, so it stays quiet until the next release; the
            // loop then checks holding and releases again.
            [[maybe_unused]] auto taken = ::read(releaseWake.get(), &count, sizeof count);
        }
    }
}

std::vector<ToolCall> FlashToolServer::calls() const {
    std::lock_guard lock(mutex);
    return recorded;
}

bool FlashToolServer::waitForCalls(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex);
    // Counts every recorded call, including malformed ones and tools that ended while held.
    return arrived.wait_for(lock, timeout, [&] { return recorded.size() >= count; });
}

void FlashToolServer::holdReplies(bool hold) {
    {
        std::lock_guard lock(mutex);
        holding = hold;
        // Only a release increments the counter, which held tools compare with their snapshot; a
        // hold leaves it unchanged.
        releases += hold ? 0 : 1;
    }
    if (!hold) {
        const std::uint64_t one = 1;
        // Wakes a tool waiting in awaitRelease's poll; with no tool held, the eventfd stays
        // readable until the next held tool drains it.
        [[maybe_unused]] auto written = ::write(releaseWake.get(), &one, sizeof one);
    }
}

bool FlashToolServer::waitForEndsWhileHeld(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex);
    return arrived.wait_for(lock, timeout, [&] { return endedWhileHeld >= count; });
}

std::size_t FlashToolServer::endsWhileHeld() const {
    std::lock_guard lock(mutex);
    return endedWhileHeld;
}

bool FlashToolServer::waitForArrivals(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex);
    // Malformed requests are not counted here.
    return arrived.wait_for(lock, timeout, [&] { return arrivals >= count; });
}

void FlashToolServer::overrideReply(const std::string& tool, ToolReply reply) {
    std::lock_guard lock(mutex);
    // Replaces any earlier override for the same tool.
    overrides[tool] = std::move(reply);
}

nlohmann::ordered_json FlashToolServer::stateJson() const {
    nlohmann::ordered_json calls = nlohmann::ordered_json::array();
    // Iterates over a copy from calls(), so the mutex is not held while the JSON is built; a call
    // that ended while held shows exitStatus 0 and empty output.
    for (const auto& call : this->calls()) {
        nlohmann::ordered_json entry;
        entry["tool"] = call.tool;
        entry["arguments"] = call.arguments;
        entry["exitStatus"] = call.reply.exitStatus;
        entry["output"] = call.reply.output;
        calls.push_back(std::move(entry));
    }
    return calls;
}

}  // namespace brisel::test
