#include "httpc/output/Warning.hpp"

namespace httpc {

std::string warningLines(std::string_view message) {
    constexpr std::string_view prefix = "Warning: ";
    constexpr std::size_t width = 79 - prefix.size();
    // curl measures the message with its line end, so a line of exactly the width breaks too.
    std::string text(message);
    text += '\n';
    std::string lines;
    std::string_view rest(text);
    while (!rest.empty()) {
        lines += prefix;
        if (rest.size() <= width) {
            lines += rest;
            break;
        }
        std::size_t cut = width - 1;
        while (cut > 0 && rest[cut] != ' ' && rest[cut] != '\t' && rest[cut] != '\n') {
            --cut;
        }
        if (cut == 0) {
            cut = width - 1;
        }
        lines += rest.substr(0, cut + 1);
        lines += '\n';
        rest.remove_prefix(cut + 1);
    }
    return lines;
}

}  // namespace httpc
