#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace httpclient::bench {

/// Where a large download goes: into memory, or into a file.
enum class Sink { Memory, File };

/// The large file's path (/files/100m.bin; 1 MiB in a smoke run) and its size.
std::string downloadPath();
std::size_t downloadSize();

/// One download of the large file by one contender; returns the status code.
/// @throws std::exception on a transfer failure
using Download = std::function<long()>;

/// Every contender of the large download, each as a function that builds it (a client through
/// the framework, raw_reuse, httplib, beast) and returns its download. Into memory, raw_reuse
/// fills a string it reserves to the full size per download (fresh memory, as the client gets);
/// into a file, raw_reuse writes through an std::ofstream (as the client writes to a caller's
/// stream), the peers through stdio.
std::vector<std::pair<std::string, std::function<Download()>>> downloadContenders(Sink sink);

}  // namespace httpclient::bench
