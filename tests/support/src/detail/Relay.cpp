#include "detail/Relay.hpp"

#include <poll.h>

#include <cerrno>
#include <string_view>

namespace testsupport::detail {

void relay(Connection& client, const std::string& pending, Connection& target,
           const ShutdownSignal& stop) {
    if (!pending.empty()) {
        target.writeAll(pending);
    }
    pollfd fds[3] = {{client.fd(), POLLIN, 0}, {target.fd(), POLLIN, 0}, {stop.fd(), POLLIN, 0}};
    char buffer[16384];
    for (;;) {
        // Bytes the TLS layer already decrypted show in no poll.
        const bool buffered = client.hasPendingInput();
        if (::poll(fds, 3, buffered ? 0 : -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        if (fds[2].revents != 0) {
            return;
        }
        if (buffered) {
            fds[0].revents |= POLLIN;
        }
        for (int side = 0; side < 2; ++side) {
            if (fds[side].revents == 0) {
                continue;
            }
            Connection& from = side == 0 ? client : target;
            Connection& to = side == 0 ? target : client;
            const std::size_t got = from.readSome(buffer, sizeof buffer);
            if (got == 0) {
                return;
            }
            to.writeAll(std::string_view(buffer, got));
        }
    }
}

}  // namespace testsupport::detail
