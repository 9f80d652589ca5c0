// Arbitrary bytes as a response head: split into lines at LF (each line keeps its end, the last
// may have none), each handed to the header callback in a buffer of exactly its size, as
// libcurl hands them over. Whatever the bytes, the response must end up well formed: nothing
// that could break a message head or a log line in its reason phrase or headers.
#include "curl/transfer/CurlEasyHandle.hpp"
#include "curl/transfer/ResponseCapture.hpp"

#include <foundation/httpclient_core/HttpResponse.hpp>
#include <foundation/httpclient_core/NameValueCollection.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

namespace {

using foundation::httpclient_core::HttpResponse;
using foundation::httpclient_core::NameValueCollection;

[[noreturn]] void fail(const char* what) {
    // A crash is how libFuzzer learns that this input found a fault.
    std::fprintf(stderr, "response head fuzzer: %s\n", what);
    std::abort();
}

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    HttpResponse response;
    foundation::httpclient_core::curl::ResponseHead head{&response, false};
    std::size_t pos = 0;
    while (pos < input.size()) {
        const std::size_t lf = input.find('\n', pos);
        const std::size_t end = lf == std::string_view::npos ? input.size() : lf + 1;
        const std::string_view line = input.substr(pos, end - pos);
        pos = end;

        // A heap block of the line's own size, so that a read past it is caught.
        const auto buffer = std::make_unique<char[]>(line.size());
        std::memcpy(buffer.get(), line.data(), line.size());
        const std::size_t before = std::count(head.lines.begin(), head.lines.end(), '\n');
        const std::size_t answer =
            foundation::httpclient_core::curl::onHeader(buffer.get(), 1, line.size(), &head);
        if (answer == 0) {
            if (!startsWith(line, "HTTP/")) {
                fail("a line that is not a status line was refused");
            }
            break;  // libcurl ends the transfer here
        }
        if (answer != line.size()) {
            fail("the answer is neither the line's size nor 0");
        }
        const std::size_t after = std::count(head.lines.begin(), head.lines.end(), '\n');
        if (startsWith(line, "HTTP/1.") && after != 0) {
            fail("a status line kept the headers of an earlier response head");
        }
        if (after > before + 1) {
            fail("one line added more than one header");
        }
    }
    // What the end of the transfer does with the lines kept.
    foundation::httpclient_core::curl::addHeaderLines(response, head.lines);

    if (!NameValueCollection::isValidValue(response.getReasonPhrase())) {
        fail("the reason phrase holds CR, LF or NUL");
    }
    const auto& headers = response.getHeaders();
    for (const auto& [name, value] : headers) {
        if (!NameValueCollection::isValidName(name)) {
            fail("a header name is not a token");
        }
        if (!NameValueCollection::isValidValue(value)) {
            fail("a header value holds CR, LF or NUL");
        }
        if (!value.empty() && (value.front() == ' ' || value.front() == '\t' ||
                               value.back() == ' ' || value.back() == '\t')) {
            fail("a header value keeps blanks at its ends");
        }
    }
    return 0;
}
