/*
 * Builds the synchronous GET contenders that a benchmark compares, each as a prepare step and a
 * factory returning a GET ready to call. A client shared by every thread sits in a heap slot that
 * prepare fills, so prepare has to run before make; the other contenders build a client or peer of
 * their own in each make call. Building the list also registers the release of those slots, which
 * releaseAll later empties.
 */
#include "SyncContenders.hpp"

#include "BenchEnvironment.hpp"
#include "ClientContender.hpp"
#include "Peers.hpp"
#include "Scenarios.hpp"

#include <foundation/httpclient_core/HttpRequest.hpp>
#include <foundation/httpclient_core/HttpResponse.hpp>

namespace httpclient::bench {

using foundation::httpclient_core::HttpMethod;
using foundation::httpclient_core::HttpRequest;
using foundation::httpclient_core::HttpResponse;

namespace {
// The list is built on first use, so a registration works however early it comes. Nothing locks
// it: register and release from one thread at a time.
std::vector<std::function<void()>>& releases() {
    static std::vector<std::function<void()>> list;
    return list;
}
}  // namespace

void releaseBeforeExit(std::function<void()> release) {
    releases().push_back(std::move(release));
}

// A release must not register another one, since growing the vector would invalidate this loop.
// Clearing also drops what the functions captured, and makes a second call do nothing.
void releaseAll() {
    for (auto& release : releases()) {
        release();
    }
    releases().clear();
}

long clientGet(const foundation::httpclient_core::HttpClient& client, const std::string& url) {
    HttpResponse response = client.makeRequest(HttpRequest(HttpMethod::GET, url));
    return response.getStatusCode();
}

Target smallTarget(bool https, const std::string& tag) {
    const auto& env = BenchEnvironment::get();
    // Tag "s1.beast" gives "/t/100b.bin?c=s1.beast". The tag is not percent-encoded, so it may
    // hold only characters that are valid in a query.
    std::string path = tag.empty() ? "/files/100b.bin" : "/t/100b.bin?c=" + tag;
    return https ? Target{env.httpsUrl(path), path, env.httpsPort, env.caFile}
                 : Target{env.httpUrl(path), path, env.httpPort, {}};
}

std::vector<SyncContender> syncContenders(bool https, const std::string& scenario,
                                          std::shared_ptr<RawShare> share) {
    auto target = [https, scenario](const char* contender) {
        // An empty scenario must give an empty tag, not ".client", so that smallTarget picks the
        // untagged path.
        return smallTarget(https, scenario.empty() ? std::string() : scenario + "." + contender);
    };
    auto nothing = [] {};
    std::vector<SyncContender> list;
    // The outer pointer is the slot: prepare, make and the release hold copies of it and so see
    // the same inner client, which is still null here.
    auto client = std::make_shared<std::shared_ptr<foundation::httpclient_core::HttpClient>>();
    releaseBeforeExit([client] { client->reset(); });
    list.push_back({"client",
                    [https, client] {
                        // Repeated prepare calls keep the first client. The check takes no lock,
                        // so prepare must finish before threads call make.
                        if (!*client) {
                            const auto configuration = ClientContender::benchConfiguration();
                            *client =
                                ClientContender::frameworkClient(https ? &configuration : nullptr);
                        }
                    },
                    [url = target("client").url, client] {
                        // Each GET holds its own reference, so emptying the slot destroys the
                        // client only once the GETs made from it are gone too.
                        auto shared = *client;
                        return Get([shared, url](std::string&) { return clientGet(*shared, url); });
                    }});
    list.push_back({"raw_reuse", nothing, [target = target("raw_reuse")] {
                        auto raw = std::make_shared<RawReusedClient>(target.caFile);
                        return Get([raw, url = target.url](std::string& body) {
                            body.clear();
                            return raw->get(url, BodySink::toString(body));
                        });
                    }});
    list.push_back({"raw_reset", nothing, [target = target("raw_reset"), share] {
                        // Here share is dereferenced, so it must not be null once this factory is
                        // called. The GET captures it as well, which keeps the RawShare alive
                        // while the GET can still be called.
                        auto raw = std::make_shared<RawResetClient>(*share, target.caFile);
                        return Get([raw, share, url = target.url](std::string& body) {
                            body.clear();
                            return raw->get(url, BodySink::toString(body));
                        });
                    }});
    list.push_back({"httplib", nothing, [target = target("httplib")] {
                        auto peer = std::make_shared<HttplibPeer>(BenchEnvironment::get().host,
                                                                  target.port, target.caFile);
                        return Get([peer, path = target.path](std::string& body) {
                            return peer->get(path, body);
                        });
                    }});
    list.push_back({"beast", nothing, [target = target("beast")] {
                        auto peer = std::make_shared<BeastPeer>(BenchEnvironment::get().host,
                                                                target.port, target.caFile);
                        return Get([peer, path = target.path](std::string& body) {
                            return peer->get(path, body);
                        });
                    }});
#ifdef HTTPCLIENT_BENCH_HAS_CPPREST
    auto cpprest = std::make_shared<std::shared_ptr<CpprestPeer>>();
    releaseBeforeExit([cpprest] { cpprest->reset(); });
    const Target cpprestTarget = target("cpprest");
    list.push_back(
        {"cpprest",
         [cpprestTarget, cpprest] {
             if (!*cpprest) {
                 const std::string& url = cpprestTarget.url;
                 *cpprest = std::make_shared<CpprestPeer>(
                     url.substr(0, url.size() - cpprestTarget.path.size()), cpprestTarget.caFile);
             }
         },
         [path = cpprestTarget.path, cpprest] {
             auto peer = *cpprest;
             return Get([peer, path](std::string& body) { return peer->get(path, body); });
         }});
#endif
    return list;
}

}  // namespace httpclient::bench
