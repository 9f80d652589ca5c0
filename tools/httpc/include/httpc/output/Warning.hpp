#pragma once

#include <string>
#include <string_view>

namespace httpc {

/// A warning as curl writes it on standard error: "Warning: " before each line, the message
/// (with its line end) broken at a blank before it passes 79 columns, the blank ending the
/// line; a word too long for a line is cut at its width.
std::string warningLines(std::string_view message);

}  // namespace httpc
