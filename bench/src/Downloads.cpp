/*
 * Builds, per contender, a factory whose result fetches the same file into memory or onto disk and
 * returns the HTTP status. Nothing connects or is constructed until a factory is called, and the
 * callable it returns keeps its client for repeated downloads. The file's path and expected size
 * both follow the smoke setting.
 */
#include "Downloads.hpp"

#include "BenchEnvironment.hpp"
#include "ClientContender.hpp"
#include "Peers.hpp"
#include "RawCurl.hpp"

#include <foundation/httpclient_core/HttpRequest.hpp>
#include <foundation/httpclient_core/HttpResponse.hpp>

#include <cstdio>
#include <fstream>
#include <memory>
#include <stdexcept>

namespace httpclient::bench {

using foundation::httpclient_core::HttpMethod;
using foundation::httpclient_core::HttpRequest;
using foundation::httpclient_core::HttpResponse;

namespace {

// One file per contender, so that they do not overwrite each other's output.
std::string downloadFile(const std::string& contender) {
    return BenchEnvironment::get().tmpDir + "/download-" + contender + ".bin";
}

struct FileCloser {
    // unique_ptr calls this only for a non-null pointer, so a failed fopen never reaches fclose.
    void operator()(std::FILE* file) const noexcept { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

File openOutput(const std::string& path) {
    File file(std::fopen(path.c_str(), "wb"));
    if (!file) {
        throw std::runtime_error("cannot open " + path);
    }
    return file;
}

// A peer that offers get(path, body) and download(path, FILE*).
template <class Peer>
Download peerDownload(Sink sink, const std::string& name) {
    const auto& env = BenchEnvironment::get();
    // Held by shared_ptr because std::function needs a copyable callable; copies then use the same
    // peer.
    auto peer = std::make_shared<Peer>(env.host, env.httpPort);
    auto body = std::make_shared<std::string>();
    return [peer, body, sink, path = downloadPath(), file = downloadFile(name)] {
        if (sink == Sink::Memory) {
            return peer->get(path, *body);
        }
        // Opened anew for each run, which truncates the earlier result, and closed when the lambda
        // returns.
        File out = openOutput(file);
        return peer->download(path, out.get());
    };
}

}  // namespace

std::string downloadPath() {
    return BenchEnvironment::get().smoke ? "/files/1m.bin" : "/files/100m.bin";
}

// Has to stay in step with downloadPath(): 1048576 bytes for the smoke file, largeFileSize
// otherwise.
std::size_t downloadSize() {
    return BenchEnvironment::get().smoke ? std::size_t{1024 * 1024} : largeFileSize;
}

std::vector<std::pair<std::string, std::function<Download()>>> downloadContenders(Sink sink) {
    const std::string url = BenchEnvironment::get().httpUrl(downloadPath());
    std::vector<std::pair<std::string, std::function<Download()>>> list;
    list.emplace_back("client", [url, sink] {
        std::shared_ptr<foundation::httpclient_core::HttpClient> client =
            ClientContender::frameworkClient();
        return Download([client, url, sink, file = downloadFile("client")] {
            HttpRequest request(HttpMethod::GET, url);
            if (sink == Sink::Memory) {
                // The braces make every return of this lambda a long, as its deduced return type
                // requires, and reject a narrowing conversion.
                return long{client->makeRequest(std::move(request)).getStatusCode()};
            }
            auto stream = std::make_unique<std::fstream>(
                file, std::ios::out | std::ios::binary | std::ios::trunc);
            // The response takes ownership of the stream, and the body is written to it instead of
            // being kept in memory.
            return long{client->makeRequest(std::move(request), HttpResponse(std::move(stream)))
                            .getStatusCode()};
        });
    });
    list.emplace_back("raw_reuse", [url, sink] {
        auto raw = std::make_shared<RawReusedClient>();
        return Download([raw, url, sink, file = downloadFile("raw")] {
            if (sink == Sink::Memory) {
                std::string body;
                // Reserving the full size up front avoids repeated reallocation and copying while
                // the body grows.
                body.reserve(downloadSize());
                return raw->get(url, BodySink::toString(body));
            }
            std::ofstream out(file, std::ios::out | std::ios::binary | std::ios::trunc);
            return raw->get(url, BodySink::toOstream(out));
        });
    });
    list.emplace_back("httplib", [sink] { return peerDownload<HttplibPeer>(sink, "httplib"); });
    list.emplace_back("beast", [sink] { return peerDownload<BeastPeer>(sink, "beast"); });
    return list;
}

}  // namespace httpclient::bench
