#pragma once

#include <foundation/httpclient_core/ClientConfiguration.hpp>
#include <foundation/httpclient_core/HttpMessage.hpp>
#include <foundation/httpclient_core/HttpMethod.hpp>
#include <foundation/httpclient_core/ResponseHeadCallback.hpp>
#include <foundation/httpclient_core/TimeCondition.hpp>
#include <foundation/httpclient_core/TransactionReport.hpp>
#include <foundation/httpclient_core/TransferProgress.hpp>
#include <foundation/httpclient_core/URL.hpp>

#include <cstdint>
#include <functional>
#include <istream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace foundation::httpclient_core {

/// One request: method, URL, headers, and optionally a body stream, a progress callback and a
/// configuration that overrides the client's for this request only.
///
/// The body is streamed: it is read while the transfer runs and repositioned if the request
/// must be sent again (a redirect that keeps the body, an authentication round). How it is
/// framed on the wire follows the request's own headers: Content-Length sends it under that
/// length, "Transfer-Encoding: chunked" chunk-encodes it, and a body with neither is sent
/// chunked. A client refuses a request whose framing headers are invalid, contradictory or do
/// not match its body (std::invalid_argument naming the header); after a 303 the request
/// continues as a GET without its body and the headers that describe it.
///
/// Every header of getHeaders() is sent as it is, one with an empty value too ("Name:" with
/// nothing after the colon). A header the client or libcurl writes on its own (Accept: */*,
/// User-Agent, Host, Accept-Encoding, ...) is left out with removeDefaultHeader().
///
/// Move-only, because it owns its body stream.
/// Distinct objects: safe. Shared objects: unsafe.
class HttpRequest : public HttpMessage {
public:
    HttpRequest(HttpMethod method, URL url, HttpHeaders headers = {})
        : HttpMessage(std::move(headers)), method_(method), url_(std::move(url)) {}
    HttpRequest(HttpMethod method, std::string url, HttpHeaders headers = {})
        : HttpRequest(method, URL(std::move(url)), std::move(headers)) {}
    /// A request with any method token ("OPTIONS", "PROPFIND", ...), sent as named; one of the
    /// six names of HttpMethod ("GET" ... "PATCH", case-sensitive) gives that method.
    /// A body follows the rules of POST, PUT, DELETE and PATCH.
    /// @throws std::invalid_argument when the name is not a method token.
    HttpRequest(std::string method, URL url, HttpHeaders headers = {});
    HttpRequest(std::string method, std::string url, HttpHeaders headers = {})
        : HttpRequest(std::move(method), URL(std::move(url)), std::move(headers)) {}

    HttpRequest(HttpRequest&&) noexcept = default;
    HttpRequest& operator=(HttpRequest&&) noexcept = default;

    /// The method; HttpMethod::OTHER for a method token outside the six.
    HttpMethod getHttpMethod() const noexcept { return method_; }
    /// The method as the request line names it: the token given, or the enumerator's name;
    /// empty for HttpMethod::OTHER given without a name (a client refuses such a request).
    std::string getMethodName() const {
        return method_ == HttpMethod::OTHER ? methodName_ : std::string(toString(method_));
    }
    const URL& getURL() const noexcept { return url_; }

    /// Takes over a readable, seekable stream as the body (a std::ifstream opened in binary
    /// mode, a std::istringstream, ...).
    void setRequestBody(std::unique_ptr<std::istream> body) { body_ = std::move(body); }
    /// Sends the given bytes as the body, and adds a Content-Length header for them unless the
    /// request already names Content-Length or Transfer-Encoding. The string is moved in and
    /// read where it is: pass it with std::move and a large body costs no copy.
    void setRequestBody(std::string data);
    /// Sends the text as a JSON body: as setRequestBody(std::string), and with
    /// "Content-Type: application/json" unless the request already names a Content-Type (a
    /// more precise one such as application/merge-patch+json stays). The text is sent as it
    /// is; it is not checked to be JSON.
    void setJsonBody(std::string json);
    bool hasRequestBody() const noexcept { return body_ != nullptr; }

    /// Authenticates the request with an OAuth 2.0 bearer token: sets "Authorization: Bearer
    /// <token>", replacing an Authorization header the request had. It is sent as curl's
    /// --oauth2-bearer sends it, right after Host (any Authorization header of that form is).
    /// Like any Authorization header it is not sent on to another host that a redirect leads
    /// to unless ClientConfiguration::setCredentialsOnRedirect() says so, and the verbose
    /// trace shows it redacted.
    /// @throws std::invalid_argument for an empty token or one with a byte that no token has
    ///         (anything but visible ASCII: blanks, controls, bytes above 0x7E); nothing has
    ///         changed then.
    void setBearerToken(std::string_view token);
    /// The body stream; only valid when hasRequestBody().
    std::istream& getRequestBody() const noexcept { return *body_; }

    /// Sends no header of this name that the request does not carry itself: the one the client
    /// or libcurl would write on its own (such as "Accept: */*" or the User-Agent) is left
    /// out, as curl's -H "Name:" does. A header of that name among getHeaders() is still sent.
    /// The body's framing (Content-Length, Transfer-Encoding) is the client's to write: a
    /// client refuses a request that removes it (std::invalid_argument naming the header).
    /// @throws std::invalid_argument when the name is not a header name (an HTTP token).
    void removeDefaultHeader(std::string name);
    /// The names given to removeDefaultHeader(), in order, each once.
    const std::vector<std::string>& getRemovedDefaultHeaders() const noexcept {
        return removedDefaultHeaders_;
    }

    void setProgressCallback(ProgressCallback callback) { progress_ = std::move(callback); }
    bool hasProgressCallback() const noexcept { return static_cast<bool>(progress_); }
    /// The callback itself, not a copy: state it keeps (a captured counter) lasts from one
    /// call to the next.
    const ProgressCallback& getProgressCallback() const noexcept { return progress_; }

    /// Every response head of the transfer, as it arrived (see ReceivedHead): the way to show
    /// or keep the heads of redirects, challenges and interim responses byte for byte, or to
    /// stop a transfer once a head has told enough.
    void setResponseHeadCallback(ResponseHeadCallback callback) {
        headCallback_ = std::move(callback);
    }
    bool hasResponseHeadCallback() const noexcept { return static_cast<bool>(headCallback_); }
    /// Leaves a proxy's answer to CONNECT out of the heads the callback sees, as curl's
    /// --suppress-connect-headers leaves it out of -i and -D (the transaction report still
    /// counts its bytes). Off by default.
    void setConnectHeadSuppressed(bool suppressed) noexcept { connectHeadSuppressed_ = suppressed; }
    bool connectHeadSuppressed() const noexcept { return connectHeadSuppressed_; }
    /// The callback itself, not a copy (as for the progress callback).
    const ResponseHeadCallback& getResponseHeadCallback() const noexcept { return headCallback_; }

    /// Called once when the transfer has ended, successfully or not, with what the transfer
    /// did (the report a completed response carries too), on the thread that ran it and before
    /// the request's outcome is delivered: the way to learn the redirects, status code,
    /// timings and connections of a transfer that failed. One that throws makes a transfer
    /// that succeeded fail (CurlRuntimeException).
    using TransactionReportCallback = std::function<void(const TransactionReport&)>;
    void setTransactionReportCallback(TransactionReportCallback callback) {
        reportCallback_ = std::move(callback);
    }
    bool hasTransactionReportCallback() const noexcept {
        return static_cast<bool>(reportCallback_);
    }
    const TransactionReportCallback& getTransactionReportCallback() const noexcept {
        return reportCallback_;
    }

    /// An upload (PUT) that resumes one the server has part of: the body is the whole of what
    /// is uploaded, framed by its Content-Length T, and is sent from byte offset on with
    /// "Content-Range: bytes offset-(T-1)/T" and a Content-Length of T - offset. UNKNOWN_PART
    /// sends the whole body with "Content-Range: bytes 0-(T-1)/T" (the server's part is not
    /// known). A client refuses (std::invalid_argument) a resumed request that is no PUT with
    /// a Content-Length body, or whose offset is past the body's end.
    static constexpr std::int64_t UNKNOWN_PART = -1;
    /// @throws std::invalid_argument for an offset below UNKNOWN_PART.
    void setUploadResumeOffset(std::int64_t offset);
    /// The offset; 0 when the upload is no resumed one.
    std::int64_t getUploadResumeOffset() const noexcept { return uploadResumeOffset_; }

    /// Cookies to send ("a=1; b=2"), as curl's -b sends a string: on every request of the
    /// transfer, redirects to other hosts included, in one Cookie line with the client's
    /// stored cookies for the URL (theirs first). A Cookie header of the request replaces it
    /// (and, unlike it, is not sent to another host a redirect leads to). Empty: none.
    /// @throws std::invalid_argument for a text that is not a header value (CR, LF, NUL).
    void setCookieString(std::string cookies);
    const std::string& getCookieString() const noexcept { return cookieString_; }

    /// Sends the condition with the time (HTTP dates count whole seconds: the time is taken
    /// to the second before it); see TimeCondition. TimeCondition::None removes it.
    /// @throws std::invalid_argument for a value outside the enumeration, or a time before
    ///         1970.
    void setTimeCondition(TimeCondition condition, std::chrono::system_clock::time_point time);
    TimeCondition getTimeCondition() const noexcept { return timeCondition_; }
    /// The condition's time, in whole seconds since 1970.
    std::int64_t getConditionTime() const noexcept { return conditionTime_; }

    /// Headers for a proxy only: they go in the CONNECT that opens a tunnel (which carries
    /// none of the request's own), and beside the request's own headers on a request that a
    /// plain HTTP proxy forwards (what it passes on is the proxy's choice); none goes to a
    /// server reached directly. Sent as they are, one with an empty value too ("Name:"). One of
    /// a name that libcurl writes to the proxy itself replaces libcurl's: in a CONNECT its
    /// Host, User-Agent and Proxy-Connection, on a forwarded request its Proxy-Connection.
    /// @throws std::invalid_argument for Content-Length or Transfer-Encoding among them (the
    ///         proxy would read a body that is not there); nothing has changed then.
    void setProxyHeaders(HttpHeaders headers);
    const HttpHeaders& getProxyHeaders() const noexcept { return proxyHeaders_; }
    /// Sends no header of this name to the proxy that getProxyHeaders() does not carry: the
    /// one libcurl would write to it on its own is left out, as curl's --proxy-header "Name:".
    /// @throws std::invalid_argument when the name is not a header name (an HTTP token).
    void removeDefaultProxyHeader(std::string name);
    const std::vector<std::string>& getRemovedDefaultProxyHeaders() const noexcept {
        return removedDefaultProxyHeaders_;
    }

    /// Sends this in place of the URL's path and query on the request line ("*" for "OPTIONS
    /// *", an absolute form, a path that must not be normalised), on every request of the
    /// transfer, through a proxy too; the URL still names where to connect and the Host.
    /// Empty: the URL's path and query.
    /// @throws std::invalid_argument for a target with a byte that no request line carries
    ///         there (anything but visible ASCII: blanks, controls, bytes above 0x7E).
    void setRequestTarget(std::string target);
    const std::string& getRequestTarget() const noexcept { return requestTarget_; }

    /// This request runs with this configuration in place of the client's, as a whole (a
    /// setting left at its default here is at its default for the request); start from
    /// HttpClient::getClientConfiguration() to change only some settings.
    void setClientConfiguration(ClientConfiguration configuration) {
        configuration_ = std::move(configuration);
    }
    bool hasClientConfiguration() const noexcept { return configuration_.has_value(); }
    /// A copy of the request's own configuration; only valid when hasClientConfiguration().
    ClientConfiguration getClientConfiguration() const { return *configuration_; }

private:
    HttpMethod method_;
    std::string methodName_;  // only for OTHER
    URL url_;
    std::unique_ptr<std::istream> body_;
    std::vector<std::string> removedDefaultHeaders_;
    ProgressCallback progress_;
    ResponseHeadCallback headCallback_;
    TransactionReportCallback reportCallback_;
    std::string cookieString_;
    std::string requestTarget_;
    bool connectHeadSuppressed_ = false;
    HttpHeaders proxyHeaders_;
    std::vector<std::string> removedDefaultProxyHeaders_;
    std::int64_t uploadResumeOffset_ = 0;
    TimeCondition timeCondition_ = TimeCondition::None;
    std::int64_t conditionTime_ = 0;
    std::optional<ClientConfiguration> configuration_;
};

}  // namespace foundation::httpclient_core
