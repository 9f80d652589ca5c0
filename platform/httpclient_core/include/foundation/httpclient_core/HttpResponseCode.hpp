#pragma once

namespace foundation::httpclient_core {

/// An HTTP status code. Holds any integer a server sends; the named values are the common ones.
/// 0 means that no response was received.
enum class HttpResponseCode : int {
    None = 0,
    Continue = 100,
    OK = 200,
    Created = 201,
    Accepted = 202,
    NoContent = 204,
    PartialContent = 206,
    MovedPermanently = 301,
    Found = 302,
    SeeOther = 303,
    NotModified = 304,
    TemporaryRedirect = 307,
    PermanentRedirect = 308,
    BadRequest = 400,
    Unauthorized = 401,
    Forbidden = 403,
    NotFound = 404,
    MethodNotAllowed = 405,
    ProxyAuthenticationRequired = 407,
    RequestTimeout = 408,
    InternalServerError = 500,
    BadGateway = 502,
    ServiceUnavailable = 503,
    GatewayTimeout = 504,
};

constexpr int toInt(HttpResponseCode code) noexcept {
    return static_cast<int>(code);
}

}  // namespace foundation::httpclient_core
