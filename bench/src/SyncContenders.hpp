#pragma once

#include "RawCurl.hpp"

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace httpclient::bench {

/// One synchronous GET of a fixed URL by one contender; returns the status code. `body` is
/// scratch space the contender may use. @throws std::exception on a transfer failure
using Get = std::function<long(std::string& body)>;
/// Makes one contender's GET; each call may open a connection of its own (one per thread).
using GetFactory = std::function<Get()>;

/// What the synchronous scenarios fetch: the URL for the contenders that take one, the path
/// (with its query) and port for the peers that take those, and the CA for HTTPS.
struct Target {
    std::string url;
    std::string path;
    unsigned short port = 0;
    std::string caFile;  // empty for plain HTTP
};

/// The 100-byte file over HTTP or HTTPS. A non-empty `tag` goes into the query (?c=tag), so
/// that the server's connection log tells the contenders apart.
Target smallTarget(bool https, const std::string& tag = std::string());

/// One synchronous contender: `prepare` makes what all its GETs share (the client, shared by
/// every thread as a host shares one; cpprest's client) and opens no connection; `make` may
/// then be called from several threads at once.
struct SyncContender {
    std::string name;
    std::function<void()> prepare;
    GetFactory make;
};

/// Every synchronous contender: client, raw_reuse, raw_reset (sharing `share`), httplib, beast
/// and, where it is built, cpprest. A non-empty `scenario` tags each contender's requests with
/// "<scenario>.<contender>".
std::vector<SyncContender> syncContenders(bool https, const std::string& scenario,
                                          std::shared_ptr<RawShare> share);

}  // namespace httpclient::bench
