#pragma once

#include <fl/filesystem/UniqueFd.hpp>
#include "detail/ShutdownSignal.hpp"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testsupport::detail {

using fl::filesystem::UniqueFd;

/// Accepts TCP connections on 127.0.0.1 (port picked by the system) on its own thread and
/// runs each one on a thread of its own. stop() triggers the shutdown signal that every
/// connection's waits watch, then joins all threads.
/// Distinct objects: safe. Shared objects: safe.
class TcpServer {
public:
    /// Called on the connection's thread with the socket, its 0-based accept index and the
    /// signal that every wait of the connection must watch.
    using ConnectionFn = std::function<void(UniqueFd, std::size_t, const ShutdownSignal&)>;

    /// Listens at once and starts accepting. @throws std::system_error.
    explicit TcpServer(ConnectionFn onConnection);
    /// The same on a Unix domain socket at that path (port() is 0); the socket file is removed
    /// when the server stops. @throws std::system_error, std::invalid_argument.
    TcpServer(ConnectionFn onConnection, const std::string& unixSocketPath);
    ~TcpServer();
    TcpServer(const TcpServer&) = delete;
    TcpServer& operator=(const TcpServer&) = delete;

    /// Idempotent. After it returns the connection function runs nowhere any more.
    void stop() noexcept;

    std::uint16_t port() const noexcept { return port_; }
    const ShutdownSignal& stopSignal() const noexcept { return stop_; }
    std::size_t acceptedCount() const;
    bool waitForAccepted(std::size_t count, std::chrono::milliseconds timeout) const;

private:
    void acceptLoop() noexcept;

    ConnectionFn onConnection_;
    ShutdownSignal stop_;
    std::uint16_t port_ = 0;
    std::string unixSocketPath_;
    UniqueFd listener_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::size_t accepted_ = 0;
    std::vector<std::thread> connectionThreads_;
    std::mutex stopMutex_;
    // Started last, so everything it touches already exists.
    std::thread acceptThread_;
};

}  // namespace testsupport::detail
