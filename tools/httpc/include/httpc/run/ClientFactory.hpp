#pragma once

#include "httpc/cli/Options.hpp"

#include <foundation/httpclient_core/ClientConfiguration.hpp>
#include <foundation/httpclient_core/HttpClient.hpp>
#include <foundation/httpproxy/ProxySelector.hpp>

#include <cstddef>
#include <memory>
#include <vector>

namespace httpc {

/// The client configuration the options ask for, with curl's defaults where they differ from
/// the client's: no redirects without -L, connect limit of libcurl's 300 s, no low-speed limit
/// unless -Y or -y is given.
/// @throws std::invalid_argument for a --cacert path that is not UTF-8.
foundation::httpclient_core::ClientConfiguration makeConfiguration(const Options& options);

/// The proxy selector for -x, --noproxy and -U: a fixed proxy (none for an empty -x), else the
/// environment's proxies; the hosts of --noproxy (curl's list: names with their subdomains,
/// addresses, CIDR ranges, "*" for all) go direct, and the list replaces no_proxy's; -U's
/// credentials go on every proxy chosen.
/// @throws TransferError (exit code 5) for a -x value that is not a proxy.
std::shared_ptr<foundation::httpproxy::ProxySelector> makeProxySelector(const Options& options);

/// How many handles one client of the bundle runs at once: it is made with the default
/// configuration, 4 threads of 8 handles, and a client keeps the counts it was made with.
constexpr std::size_t TRANSFERS_PER_CLIENT = 32;

/// How many clients the run needs: one, or for -Z enough for --parallel-max transfers at once
/// (never more than there are transfers); one when the run keeps cookies.
std::size_t clientsNeeded(const Options& options);

/// The clients for this run, their log on standard error. Set ZQ_VERBOSE_HTTPCLIENT_CORE
/// before calling, if wanted: a client reads it once, when it is made.
///
/// The clients come from the bundle through the service framework, as in any host: each is
/// its own service object (the service has prototype scope), with its own threads, handles
/// and connections. The returned pointers also keep the framework running.
/// @throws std::exception when the bundle or a client cannot be set up.
std::vector<std::shared_ptr<foundation::httpclient_core::HttpClient>> makeClients(
    const foundation::httpclient_core::ClientConfiguration& configuration,
    std::shared_ptr<foundation::httpproxy::ProxySelector> proxySelector, std::size_t count);

}  // namespace httpc
