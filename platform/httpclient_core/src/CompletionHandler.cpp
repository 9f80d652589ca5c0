#include <foundation/httpclient_core/CompletionHandler.hpp>

namespace foundation::httpclient_core {

void CompletionHandler::operator()(HttpRequest request, HttpResponse response,
                                   std::exception_ptr error) {
    if (!task_.valid()) {
        throw std::future_error(std::future_errc::no_state);
    }
    // A task handed over ready-made gives no other view of what its callable threw than its
    // future; take that future when nobody else has.
    std::future<void> observed;
    if (!thrown_) {
        try {
            observed = task_.get_future();
        } catch (const std::future_error&) {
        }
    }
    task_(std::move(request), std::move(response), std::move(error));
    if (thrown_ && *thrown_) {
        std::rethrow_exception(std::exchange(*thrown_, nullptr));
    }
    if (observed.valid()) {
        observed.get();
    }
}

}  // namespace foundation::httpclient_core
