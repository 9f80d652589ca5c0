#pragma once

#include "httpc/TransferResult.hpp"

#include <string>

namespace httpc {

/// The text of a -w format for one transfer, split by destination: %{stderr} sends what follows
/// to standard error, %{stdout} back to standard output.
struct WriteOutText {
    std::string out;
    std::string err;
};

/// Expands a -w format as curl does: the variables %{http_code} (three digits, "000" without a
/// response), %{response_code}, %{url_effective}, %{url}, %{num_redirects}, %{method},
/// %{content_type}, %{filename_effective}, %{size_download}, %{time_total}, %{exitcode},
/// %{errormsg}, %{stdout}, %{stderr}; "%%" is "%"; the escapes \n, \r, \t and \\. An unknown
/// variable expands to nothing and adds a warning line to err.
WriteOutText expandWriteOut(const std::string& format, const TransferResult& result);

}  // namespace httpc
