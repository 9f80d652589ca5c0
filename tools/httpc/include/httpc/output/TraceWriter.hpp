#pragma once

#include "httpc/cli/Options.hpp"
#include "httpc/output/FdSink.hpp"

#include <foundation/httpclient_core/TraceObserver.hpp>

#include <fl/filesystem/Waiting.hpp>

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace httpc {

/// One piece of a transfer's trace in curl's --trace (hex and text, 16 bytes a line) or
/// --trace-ascii (text, 64 bytes a line, a line end where the data has CR LF) format:
/// "== Info: <remark>", or "=> Send header, N bytes (0xN)" and the dump, each line after
/// timePrefix (curl's --trace-time "HH:MM:SS.uuuuuu ", or nothing).
std::string formatTrace(Options::Trace::Kind format, foundation::httpclient_core::TraceKind kind,
                        std::string_view data, const std::string& timePrefix);

/// The time of day as --trace-time writes it: "HH:MM:SS.uuuuuu " in local time.
std::string traceTimePrefix();

/// Writes the client's trace of every transfer where --trace or --trace-ascii says: standard
/// output for "-", standard error for "%", else the named file, opened when the writer is made
/// as curl opens its output (fl::filesystem: in place, emptied first, a FIFO waited for). A file
/// that cannot be opened gets a warning and the trace goes to standard error, as with curl.
/// The pieces come from the transfers' threads, each written whole under a lock; a write that
/// fails is dropped (the trace never fails a transfer).
/// Distinct objects: safe. Shared objects: safe.
class TraceWriter : public std::enable_shared_from_this<TraceWriter> {
public:
    /// @param warning where to put what the user should be told (the file could not be opened).
    static std::shared_ptr<TraceWriter> open(const Options::Trace& trace, bool withTime,
                                             const fl::filesystem::Waiting& waiting,
                                             std::string& warning);

    /// The observer for the client's configuration; it keeps the writer alive.
    foundation::httpclient_core::TraceObserver observer();

    void write(foundation::httpclient_core::TraceKind kind, std::string_view data);

private:
    TraceWriter(Options::Trace::Kind format, bool withTime, std::unique_ptr<FdSink> sink);

    const Options::Trace::Kind format_;
    const bool withTime_;
    std::mutex mutex_;
    std::unique_ptr<FdSink> sink_;
};

}  // namespace httpc
