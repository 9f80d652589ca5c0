#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

namespace httpc {

/// A URL whose glob cannot be expanded; what() is the message, and the exit code is curl's 3.
class UrlGlobError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// One URL a glob stands for, with the value each of its patterns took, in order.
struct GlobbedUrl {
    std::string url;
    std::vector<std::string> values;
};

/// Expands curl's URL globbing: "{a,b,c}" sets, "[1-10]" and "[a-z]" ranges (with ":step"; a
/// leading zero pads the numbers to the first one's width), several patterns giving every
/// combination with the last one changing fastest. "\\" before [ ] { } , makes it literal; a
/// bracket holding an IPv6 address is kept as it is.
/// @param limit the most URLs that may come out.
/// @throws UrlGlobError for an unmatched or nested bracket or brace, a bad range, or more URLs
///         than the limit.
std::vector<GlobbedUrl> expandUrlGlob(const std::string& url, std::size_t limit = 100000);

/// The output name with "#N" replaced by the value of the Nth pattern (1-based); a "#" that
/// names no pattern stays as it is.
std::string substituteGlobValues(const std::string& name, const std::vector<std::string>& values);

}  // namespace httpc
