#pragma once

#include <foundation/httpclient_core/HttpRequest.hpp>
#include <foundation/httpclient_core/HttpResponse.hpp>

#include <exception>
#include <future>
#include <memory>
#include <type_traits>
#include <utility>

namespace foundation::httpclient_core {

/// Receives the outcome of one asynchronous request, exactly once: the request it was made
/// with, the response, and a null exception pointer on success or the failure
/// (HttpRequestTimeoutException, HttpRequestCancelledException, HttpRequestFailedException).
///
/// It wraps a std::packaged_task, so a consumer can wait on the task's future. A handler that
/// is destroyed without being called (the request could not be started) breaks that promise:
/// the future then throws std::future_error with broken_promise.
///
/// Move-only. Distinct objects: safe. Shared objects: unsafe.
class CompletionHandler {
public:
    using Signature = void(HttpRequest, HttpResponse, std::exception_ptr);
    using Task = std::packaged_task<Signature>;

    CompletionHandler() = default;
    explicit CompletionHandler(Task task) : task_(std::move(task)) {}
    /// Wraps any callable that can be called with (HttpRequest, HttpResponse,
    /// std::exception_ptr); what it returns is ignored. Implicit, so that a lambda can be
    /// handed straight to HttpClient::makeAsyncRequest.
    template <class F,
              class = std::enable_if_t<!std::is_same_v<std::decay_t<F>, CompletionHandler> &&
                                       !std::is_same_v<std::decay_t<F>, Task> &&
                                       std::is_invocable_v<std::decay_t<F>&, HttpRequest,
                                                           HttpResponse, std::exception_ptr>>>
    CompletionHandler(F&& f)
        : thrown_(std::make_shared<std::exception_ptr>()),
          task_([f = std::decay_t<F>(std::forward<F>(f)), thrown = thrown_](
                    HttpRequest request, HttpResponse response, std::exception_ptr error) mutable {
              try {
                  f(std::move(request), std::move(response), std::move(error));
              } catch (...) {
                  *thrown = std::current_exception();
                  throw;
              }
          }) {}

    CompletionHandler(CompletionHandler&&) noexcept = default;
    CompletionHandler& operator=(CompletionHandler&&) noexcept = default;

    explicit operator bool() const noexcept { return task_.valid(); }
    /// The future of the wrapped task; may be taken once.
    std::future<void> getFuture() { return task_.get_future(); }

    /// Calls the wrapped callable. An exception it throws is stored in the task's future and
    /// also rethrown to the caller. (For a handler made from a ready Task whose future was taken
    /// before the call, the exception only reaches that future: a packaged_task shows it nowhere
    /// else.)
    /// @throws std::future_error when the handler is empty or was already called.
    void operator()(HttpRequest request, HttpResponse response, std::exception_ptr error);

private:
    // What the wrapped callable threw, seen from outside the task; only set for handlers made
    // from a callable. Shared with the callable, which moves with the task.
    std::shared_ptr<std::exception_ptr> thrown_;
    Task task_;
};

}  // namespace foundation::httpclient_core
