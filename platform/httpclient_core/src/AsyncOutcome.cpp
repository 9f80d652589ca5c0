/*
 * Turns a batch of pending responses into outcomes in the same order, waiting for each in turn.
 */
#include <foundation/httpclient_core/AsyncOutcome.hpp>

namespace foundation::httpclient_core {

std::vector<AsyncOutcome> waitAll(std::vector<AsyncResponse> responses) {
    std::vector<AsyncOutcome> outcomes;
    outcomes.reserve(responses.size());
    for (AsyncResponse& pending : responses) {
        AsyncOutcome outcome;
        outcome.id = pending.id;
        try {
            // get() blocks, and rethrows a failed request's exception, which ends up in that
            // outcome alone.
            outcome.response = pending.response.get();
        } catch (...) {
            outcome.error = std::current_exception();
        }
        outcomes.push_back(std::move(outcome));
    }
    return outcomes;
}

}  // namespace foundation::httpclient_core
