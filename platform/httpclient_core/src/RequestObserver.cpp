#include <foundation/httpclient_core/RequestObserver.hpp>

namespace foundation::httpclient_core {

std::string_view toString(RequestEventKind kind) noexcept {
    switch (kind) {
        case RequestEventKind::Queued:
            return "queued";
        case RequestEventKind::Started:
            return "started";
        case RequestEventKind::Connected:
            return "connected";
        case RequestEventKind::TlsDone:
            return "tls-done";
        case RequestEventKind::RequestSent:
            return "request-sent";
        case RequestEventKind::FirstByte:
            return "first-byte";
        case RequestEventKind::Redirect:
            return "redirect";
        case RequestEventKind::Repeat:
            return "repeat";
        case RequestEventKind::Finished:
            return "finished";
        case RequestEventKind::Failed:
            return "failed";
        default:
            return "";
    }
}

RequestObserver::~RequestObserver() = default;

void RequestObserver::onEventsDropped(std::uint64_t) {}

namespace {

class FunctionObserver final : public RequestObserver {
public:
    explicit FunctionObserver(std::function<void(const RequestEvent&)> function)
        : function_(std::move(function)) {}
    void onEvent(const RequestEvent& event) override {
        if (function_) {
            function_(event);
        }
    }

private:
    std::function<void(const RequestEvent&)> function_;
};

}  // namespace

std::shared_ptr<RequestObserver> RequestObserver::fromFunction(
    std::function<void(const RequestEvent&)> function) {
    return std::make_shared<FunctionObserver>(std::move(function));
}

}  // namespace foundation::httpclient_core
