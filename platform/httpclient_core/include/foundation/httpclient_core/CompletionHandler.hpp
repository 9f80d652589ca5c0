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
/// A handler made from a callable makes its task when its future is first asked for, before
/// or after the call. Until then nobody can wait on it, so a call runs the callable directly:
/// a task's completion always wakes possible waiters, a system call on every request.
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
        : callable_(std::make_unique<Callable<std::decay_t<F>>>(std::forward<F>(f))) {}

    CompletionHandler(CompletionHandler&&) noexcept = default;
    // Out of line, so that the task is destroyed by this library's code wherever a handler
    // goes: a task destroyed uncalled stores a broken-promise failure for its future, and a
    // failure must not refer to code of a library that may be unloaded (HttpExceptions.hpp).
    CompletionHandler& operator=(CompletionHandler&&) noexcept;
    ~CompletionHandler();

    explicit operator bool() const noexcept { return callable_ || task_.valid(); }
    /// The future of the wrapped task; may be taken once, before or after the call. Taken after
    /// the call, it is ready with the call's outcome (nothing, or what the callable threw), for a
    /// handler made from a callable and from a ready Task alike.
    /// @throws std::future_error (no_state when empty, future_already_retrieved the second
    ///         time); std::bad_alloc.
    std::future<void> getFuture();

    /// Calls the wrapped callable. An exception it throws is stored in the task's future and
    /// also rethrown to the caller. (For a handler made from a ready Task whose future was taken
    /// before the call, the exception only reaches that future: a packaged_task shows it nowhere
    /// else.)
    /// @throws std::future_error when the handler is empty or was already called.
    void operator()(HttpRequest request, HttpResponse response, std::exception_ptr error);

private:
    struct CallableBase {
        virtual ~CallableBase() = default;
        virtual void call(HttpRequest request, HttpResponse response, std::exception_ptr error) = 0;
    };
    template <class F>
    struct Callable final : CallableBase {
        // Only ever made from the handler's callable, never copied or moved itself.
        template <class G>
        // NOLINTNEXTLINE(bugprone-forwarding-reference-overload)
        explicit Callable(G&& g) : f(std::forward<G>(g)) {}
        void call(HttpRequest request, HttpResponse response, std::exception_ptr error) override {
            f(std::move(request), std::move(response), std::move(error));
        }
        F f;
    };
    // The callable inside the task made for a future, keeping what it throws where the call
    // can see it.
    struct TaskBody {
        std::unique_ptr<CallableBase> callable;
        std::shared_ptr<std::exception_ptr> thrown;
        void operator()(HttpRequest request, HttpResponse response, std::exception_ptr error);
    };

    // A handler made from a callable whose future nobody asked for before the call. The
    // callable stays until the handler goes, as it would inside a task.
    std::unique_ptr<CallableBase> callable_;
    // Set by a call that answered the outcome itself: the callable above run directly, or a
    // ready Task whose future nobody had taken, which the call took to see what it threw.
    bool called_ = false;
    bool futureTaken_ = false;    // by getFuture(), from the task or from outcome_
    std::exception_ptr outcome_;  // what that call threw, for a future asked for later
    // What the wrapped callable threw, seen from outside the task; only set for a task made
    // here from a callable. Shared with the task's body, which moves with the task.
    std::shared_ptr<std::exception_ptr> thrown_;
    Task task_;
};

}  // namespace foundation::httpclient_core
