#pragma once

#include "httpc/run/TransferResult.hpp"

#include <string>

namespace httpc {

/// The text of a -w format for one transfer, split by destination: %{stderr} sends what follows
/// to standard error, %{stdout} back to standard output.
struct WriteOutText {
    std::string out;
    std::string err;
};

/// Expands a -w format as curl does: the variables %{http_code} (three digits, "000" without a
/// response), %{response_code}, %{url_effective}, %{url}, %{urlnum}, %{num_redirects},
/// %{method}, %{content_type}, %{filename_effective}, %{size_download}, %{size_header},
/// %{size_request}, %{size_upload}, %{speed_download}, %{speed_upload}, %{time_namelookup},
/// %{time_connect}, %{time_appconnect}, %{time_starttransfer}, %{time_total}, %{http_version},
/// %{scheme}, %{remote_ip}, %{remote_port}, %{redirect_url}, %{referer}, %{num_headers},
/// %{exitcode}, %{errormsg}; %header{name} (the last response's header, repeated ones joined
/// by ", "), %{header_json}, %{json} (every variable above, with curl's keys and nulls);
/// %{onerror} (what follows only for a failed transfer), %{stdout}, %{stderr}; "%%" is "%";
/// the escapes \n, \r, \t and \\. An unknown variable expands to nothing and adds a warning
/// line to err.
WriteOutText expandWriteOut(const std::string& format, const TransferResult& result);

}  // namespace httpc
