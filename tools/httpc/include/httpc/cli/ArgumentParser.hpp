#pragma once

#include "httpc/cli/Options.hpp"

#include <stdexcept>
#include <string>
#include <vector>

namespace httpc {

/// A command line that cannot be run; what() is one line for the user, without a prefix.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// A -K file that cannot be read: curl's exit code 26 rather than 2.
class ConfigFileError : public UsageError {
public:
    using UsageError::UsageError;
};

/// Reads the arguments (without the program name) with curl's option names: short options may
/// be grouped ("-sSL") and take their value attached or as the next argument ("-XPUT",
/// "-X PUT"); long options take it as the next argument; "--" ends the options. The Nth -o or
/// -O belongs to the Nth URL. -K reads options from a file, in its place. "-w @file" reads the
/// format from the file. With --help or --version the URLs may be missing.
/// @throws UsageError for an unknown option, a missing or malformed value, an unsupported
///         method, a malformed header, or no URL.
Options parseArguments(const std::vector<std::string>& arguments);

/// As parseArguments(), for a command line whose --next options split it into operations, each
/// with its own options and URLs (run one after another, as curl runs them): one Options each,
/// in order. -s, -S, -v, -#, -Z and --parallel-max hold for every operation after them.
std::vector<Options> parseOperations(const std::vector<std::string>& arguments);

/// Replaces each transfer by those its URL's glob stands for (UrlGlob), unless -g was given; a
/// -o name gets the patterns' values for "#N".
/// @throws UrlGlobError for a URL whose glob cannot be expanded (exit code 3).
void expandUrlGlobs(Options& options);

/// "Usage: httpc [options...] <url>..."
std::string usageLine();
/// The usage line and one line per option.
std::string helpText();

}  // namespace httpc
