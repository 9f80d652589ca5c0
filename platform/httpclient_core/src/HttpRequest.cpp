#include <foundation/httpclient_core/HttpRequest.hpp>

#include <sstream>

namespace foundation::httpclient_core {

void HttpRequest::setRequestBody(std::string data) {
    const auto length = data.size();
    // The body stream first: if it cannot be made, the headers stay as they were.
    auto body = std::make_unique<std::istringstream>(std::move(data),
                                                     std::ios_base::in | std::ios_base::binary);
    auto& headers = getHeaders();
    if (!headers.hasHeader(HttpHeaders::CONTENT_LENGTH) &&
        !headers.hasHeader(HttpHeaders::TRANSFER_ENCODING)) {
        headers.addHeader(std::string(HttpHeaders::CONTENT_LENGTH), std::to_string(length));
    }
    body_ = std::move(body);
}

}  // namespace foundation::httpclient_core
