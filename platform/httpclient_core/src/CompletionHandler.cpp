#include <foundation/httpclient_core/CompletionHandler.hpp>

namespace foundation::httpclient_core {

void CompletionHandler::TaskBody::operator()(HttpRequest request, HttpResponse response,
                                             std::exception_ptr error) {
    // A packaged task catches what its body throws and shows it only in the future. The copy in
    // thrown lets operator() rethrow it to its own caller too.
    try {
        callable->call(std::move(request), std::move(response), std::move(error));
    } catch (...) {
        *thrown = std::current_exception();
        throw;
    }
}

CompletionHandler& CompletionHandler::operator=(CompletionHandler&&) noexcept = default;

CompletionHandler::~CompletionHandler() = default;

std::future<void> CompletionHandler::getFuture() {
    // After a call that answered the outcome itself (a callable run directly, or a task whose
    // future the call took), that outcome is all there is to give; a moved-from handler still
    // has nothing.
    if (called_ && (callable_ || task_.valid())) {
        if (futureTaken_) {
            throw std::future_error(std::future_errc::future_already_retrieved);
        }
        std::promise<void> outcome;
        std::future<void> future = outcome.get_future();
        if (outcome_) {
            outcome.set_exception(outcome_);
        } else {
            outcome.set_value();
        }
        futureTaken_ = true;
        return future;
    }
    if (callable_) {
        auto thrown = std::make_shared<std::exception_ptr>();
        TaskBody body{std::move(callable_), thrown};
        try {
            // The task's state is made before the body moves into it: when that fails, the
            // body still holds the callable.
            task_ = Task(std::move(body));
        } catch (...) {
            callable_ = std::move(body.callable);
            throw;
        }
        thrown_ = std::move(thrown);
    }
    std::future<void> future = task_.get_future();
    // The call need not try to take it again: a failed try costs a thrown exception.
    futureTaken_ = true;
    return future;
}

void CompletionHandler::operator()(HttpRequest request, HttpResponse response,
                                   std::exception_ptr error) {
    if (callable_) {
        if (called_) {
            throw std::future_error(std::future_errc::promise_already_satisfied);
        }
        called_ = true;
        try {
            callable_->call(std::move(request), std::move(response), std::move(error));
        } catch (...) {
            outcome_ = std::current_exception();
            throw;
        }
        return;
    }
    if (!task_.valid()) {
        throw std::future_error(std::future_errc::no_state);
    }
    // A task handed over ready-made gives no other view of what its callable threw than its
    // future; take that future when nobody else has, and keep its outcome for whoever asks for
    // the future later.
    std::future<void> observed;
    if (!thrown_ && !futureTaken_) {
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
        called_ = true;
        try {
            observed.get();
        } catch (...) {
            outcome_ = std::current_exception();
            throw;
        }
    }
}

}  // namespace foundation::httpclient_core
