#pragma once

#include <chrono>

namespace foundation::httpclient_core {

/// A condition on the time the resource was last changed, sent with a request
/// (HttpRequest::setTimeCondition). The server answers 304 or 412 where the condition fails;
/// a response that ignores it but names a Last-Modified time that fails it is taken as that
/// 304, as libcurl reports it: its headers kept, its body not delivered.
enum class TimeCondition : int {
    /// No condition (the default).
    None = 0,
    /// "If-Modified-Since": only a resource changed after the time.
    ModifiedSince = 1,
    /// "If-Unmodified-Since": only a resource not changed since the time.
    UnmodifiedSince = 2,
    /// "Last-Modified": the time sent as the resource's last change, for servers that
    /// compare it themselves.
    LastModified = 3,
};

}  // namespace foundation::httpclient_core
