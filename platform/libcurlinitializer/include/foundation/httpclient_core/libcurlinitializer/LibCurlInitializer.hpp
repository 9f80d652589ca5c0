#pragma once

namespace foundation::httpclient_core::libcurlinitializer {

/// The service that keeps libcurl's global state initialised for as long as anyone holds it.
/// Clients hold it for their whole life and call nothing on it.
class LibCurlInitializer {
public:
    virtual ~LibCurlInitializer() = default;
};

/// Calls curl_global_init when the first instance of the process is made and
/// curl_global_cleanup when the last one goes away.
/// Distinct objects: safe. Shared objects: safe.
class GlobalLibCurlInitializer : public LibCurlInitializer {
public:
    /// @throws std::runtime_error when curl_global_init fails.
    GlobalLibCurlInitializer();
    ~GlobalLibCurlInitializer() override;
    GlobalLibCurlInitializer(const GlobalLibCurlInitializer&) = delete;
    GlobalLibCurlInitializer& operator=(const GlobalLibCurlInitializer&) = delete;
};

}  // namespace foundation::httpclient_core::libcurlinitializer
