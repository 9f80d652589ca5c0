#pragma once

#include <foundation/httpclient_core/HttpVersion.hpp>
#include <foundation/httpclient_core/RetryPolicy.hpp>
#include <foundation/httpclient_core/URL.hpp>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace foundation::httpclient_core {

/// What the transfer did on the way to its response: how many redirects were followed, the
/// URL of the last request made, the HTTP version of the final response, how long the phases
/// took, how many bytes went each way, which address answered, and how many attempts the
/// client's retry policy made. Everything but the attempts is of the last attempt.
///
/// A value type. Distinct objects: safe. Shared objects: safe for const access.
class TransactionReport {
public:
    /// Points in time, each measured from the start of the transfer, as libcurl measures
    /// them. A phase that did not happen is zero: the TLS handshake of a plain HTTP transfer,
    /// and the connect and TLS handshake of a request that reused a connection; the phases
    /// that happened are in order, each at least the one before. Over redirects each value is
    /// the sum over every request made, so the order holds where each made its own
    /// connection.
    struct Timings {
        std::chrono::microseconds nameLookup{0};    ///< the host name resolved
        std::chrono::microseconds connect{0};       ///< the TCP (or proxy) connection made
        std::chrono::microseconds tlsHandshake{0};  ///< the TLS handshake done; 0 without TLS
        std::chrono::microseconds firstByte{0};     ///< the first response byte arrived
        std::chrono::microseconds total{0};         ///< the transfer ended
    };

    /// Bytes of the requests and responses as libcurl counts them, summed over every request
    /// of the transfer (redirects and interim responses included). Heads count in their
    /// HTTP/1 text form, also over HTTP/2 (which sends them compressed); bodies count without
    /// their transfer coding (chunk sizes and trailers).
    struct ByteCounts {
        std::int64_t headSent = 0;      ///< request lines and header fields
        std::int64_t bodySent = 0;      ///< request bodies
        std::int64_t headReceived = 0;  ///< status lines and header fields
        std::int64_t bodyReceived = 0;  ///< response bodies
    };

    TransactionReport() = default;
    TransactionReport(long redirectCount, URL effectiveURL)
        : redirectCount_(redirectCount), effectiveURL_(std::move(effectiveURL)) {}

    long getRedirectCount() const noexcept { return redirectCount_; }
    const URL& getEffectiveURL() const noexcept { return effectiveURL_; }

    /// The version of the final response; Unknown when none arrived.
    HttpVersion getHttpVersion() const noexcept { return httpVersion_; }
    TransactionReport& setHttpVersion(HttpVersion value) noexcept {
        httpVersion_ = value;
        return *this;
    }

    const Timings& getTimings() const noexcept { return timings_; }
    TransactionReport& setTimings(const Timings& value) noexcept {
        timings_ = value;
        return *this;
    }

    const ByteCounts& getByteCounts() const noexcept { return byteCounts_; }
    TransactionReport& setByteCounts(const ByteCounts& value) noexcept {
        byteCounts_ = value;
        return *this;
    }

    /// The numeric address of the last connection ("127.0.0.1", "::1"; the proxy's when one
    /// was used); empty when no connection was made.
    const std::string& getRemoteAddress() const noexcept { return remoteAddress_; }
    /// Its port; 0 when no connection was made.
    std::uint16_t getRemotePort() const noexcept { return remotePort_; }
    TransactionReport& setRemoteEndpoint(std::string address, std::uint16_t port) {
        remoteAddress_ = std::move(address);
        remotePort_ = port;
        return *this;
    }

    /// An attempt the retry policy made again: why, with the status or the libcurl code of
    /// the failure, and the wait before the next.
    struct Repeat {
        RetryReason reason = RetryReason::None;
        int statusCode = 0;  ///< the status repeated; 0 for a failure
        int curlCode = 0;    ///< the failure's CURLcode (28 for a time-out); 0 for a status
        std::chrono::milliseconds wait{0};
    };

    /// Attempts made, the last one included: 1 when nothing was repeated.
    unsigned getAttempts() const noexcept { return static_cast<unsigned>(repeats_.size()) + 1; }
    /// Each attempt before the last, in order.
    const std::vector<Repeat>& getRepeats() const noexcept { return repeats_; }
    TransactionReport& setRepeats(std::vector<Repeat> value) {
        repeats_ = std::move(value);
        return *this;
    }

    /// The wait the final response's Retry-After asks for (in seconds or as an HTTP date, as
    /// libcurl reads it: CURLINFO_RETRY_AFTER); 0 without one.
    std::chrono::seconds getRetryAfter() const noexcept { return retryAfter_; }
    TransactionReport& setRetryAfter(std::chrono::seconds value) noexcept {
        retryAfter_ = value;
        return *this;
    }

    /// The numeric address and port of this end of the last connection; empty and 0 when no
    /// connection was made.
    const std::string& getLocalAddress() const noexcept { return localAddress_; }
    std::uint16_t getLocalPort() const noexcept { return localPort_; }
    TransactionReport& setLocalEndpoint(std::string address, std::uint16_t port) {
        localAddress_ = std::move(address);
        localPort_ = port;
        return *this;
    }

    /// The status code of the last response head received; 0 when none arrived.
    int getLastStatusCode() const noexcept { return lastStatusCode_; }
    TransactionReport& setLastStatusCode(int value) noexcept {
        lastStatusCode_ = value;
        return *this;
    }
    /// The method of the last request made ("GET" after a redirect made a POST one); empty
    /// when none was made.
    const std::string& getEffectiveMethod() const noexcept { return effectiveMethod_; }
    TransactionReport& setEffectiveMethod(std::string value) {
        effectiveMethod_ = std::move(value);
        return *this;
    }
    /// Where the last response redirected to, as an absolute URL, when that redirect was not
    /// followed (not asked to, or the redirect limit reached); empty otherwise.
    const std::string& getRedirectURL() const noexcept { return redirectURL_; }
    TransactionReport& setRedirectURL(std::string value) {
        redirectURL_ = std::move(value);
        return *this;
    }
    /// Whether the request's time condition failed (HttpRequest::setTimeCondition): a 304, or
    /// a response whose Last-Modified time fails it (its body then not delivered).
    bool isConditionUnmet() const noexcept { return conditionUnmet_; }
    TransactionReport& setConditionUnmet(bool value) noexcept {
        conditionUnmet_ = value;
        return *this;
    }
    /// The status code of a proxy's answer to CONNECT; 0 without a tunnel.
    int getProxyConnectStatusCode() const noexcept { return proxyConnectStatusCode_; }
    TransactionReport& setProxyConnectStatusCode(int value) noexcept {
        proxyConnectStatusCode_ = value;
        return *this;
    }

    /// How many new connections the transfer made (0 when it reused one for every request).
    long getNewConnections() const noexcept { return newConnections_; }
    TransactionReport& setNewConnections(long value) noexcept {
        newConnections_ = value;
        return *this;
    }

private:
    long redirectCount_ = 0;
    URL effectiveURL_;
    HttpVersion httpVersion_ = HttpVersion::Unknown;
    Timings timings_;
    ByteCounts byteCounts_;
    std::string remoteAddress_;
    std::uint16_t remotePort_ = 0;
    std::vector<Repeat> repeats_;
    std::chrono::seconds retryAfter_{0};
    std::string localAddress_;
    std::uint16_t localPort_ = 0;
    long newConnections_ = 0;
    int lastStatusCode_ = 0;
    std::string effectiveMethod_;
    std::string redirectURL_;
    int proxyConnectStatusCode_ = 0;
    bool conditionUnmet_ = false;
};

}  // namespace foundation::httpclient_core
