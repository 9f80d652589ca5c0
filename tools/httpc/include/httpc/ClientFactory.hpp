#pragma once

#include "httpc/Options.hpp"

#include <foundation/httpclient_core/ClientConfiguration.hpp>
#include <foundation/httpclient_core/HttpClient.hpp>
#include <foundation/httpproxy/ProxySelector.hpp>

#include <memory>

namespace httpc {

/// The client configuration the options ask for, with curl's defaults where they differ from
/// the client's: no redirects without -L, connect limit of libcurl's 300 s, no low-speed limit
/// unless -Y or -y is given. The thread and handle counts fit --parallel-max transfers at once.
/// @throws std::invalid_argument for a --cacert path that is not UTF-8.
foundation::httpclient_core::ClientConfiguration makeConfiguration(const Options& options);

/// The proxy selector for -x and -U: a fixed proxy (none for an empty -x), else the
/// environment's proxies, with -U's credentials on every proxy chosen.
/// @throws TransferError (exit code 5) for a -x value that is not a proxy.
std::shared_ptr<foundation::httpproxy::ProxySelector> makeProxySelector(const Options& options);

/// The client for this run, its log on standard error. Set ZQ_VERBOSE_HTTPCLIENT_CORE before
/// calling, if wanted: the client reads it once, when it is made.
///
/// The client comes from the bundle through the service framework, as in any host; the
/// returned pointer also keeps the framework running.
/// @throws std::exception when the bundle or the client cannot be set up.
std::shared_ptr<foundation::httpclient_core::HttpClient> makeClient(
    const foundation::httpclient_core::ClientConfiguration& configuration,
    std::shared_ptr<foundation::httpproxy::ProxySelector> proxySelector);

}  // namespace httpc
