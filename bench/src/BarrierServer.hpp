#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

namespace httpclient::bench {

/// A loopback HTTP server in a child process (so that its memory is not the measured
/// process's) that holds every request back until `expected` requests have arrived, then
/// reports that, waits to be released and answers them all with 100 bytes. Rounds repeat on
/// the kept-alive connections. The parent thereby knows the moment at which `expected`
/// requests are in flight at once.
/// Distinct objects: safe. Shared objects: unsafe.
class BarrierServer {
public:
    /// @throws std::system_error when the socket, the pipes or the fork fail.
    explicit BarrierServer(std::size_t expected);
    /// Kills and reaps the child.
    ~BarrierServer();
    BarrierServer(const BarrierServer&) = delete;
    BarrierServer& operator=(const BarrierServer&) = delete;

    std::uint16_t port() const noexcept { return port_; }
    /// Blocks until the round's `expected` requests have all arrived; false after 60 s.
    bool waitAllArrived();
    /// Lets the server answer the round's requests.
    void release();

private:
    std::uint16_t port_ = 0;
    pid_t child_ = -1;
    int arrived_ = -1;  // read end: one byte per full round
    int release_ = -1;  // write end: one byte per release
};

}  // namespace httpclient::bench
