#pragma once

#include <foundation/httpclient_core/URL.hpp>

namespace foundation::httpclient_core {

/// What the transfer did on the way to its response: how many redirects were followed and the
/// URL of the last request made.
class TransactionReport {
public:
    TransactionReport() = default;
    TransactionReport(long redirectCount, URL effectiveURL)
        : redirectCount_(redirectCount), effectiveURL_(std::move(effectiveURL)) {}

    long getRedirectCount() const noexcept { return redirectCount_; }
    const URL& getEffectiveURL() const noexcept { return effectiveURL_; }

private:
    long redirectCount_ = 0;
    URL effectiveURL_;
};

}  // namespace foundation::httpclient_core
