#include "httpc/output/TraceWriter.hpp"

#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace httpc {

using foundation::httpclient_core::TraceKind;

namespace {

const char* headline(TraceKind kind) {
    switch (kind) {
        case TraceKind::HeaderOut:
            return "=> Send header";
        case TraceKind::DataOut:
            return "=> Send data";
        case TraceKind::HeaderIn:
            return "<= Recv header";
        case TraceKind::DataIn:
            return "<= Recv data";
        case TraceKind::TlsDataIn:
            return "<= Recv SSL data";
        case TraceKind::TlsDataOut:
            return "=> Send SSL data";
        default:
            return nullptr;
    }
}

bool isCrLf(std::string_view data, std::size_t at) {
    return at + 1 < data.size() && data[at] == '\r' && data[at + 1] == '\n';
}

}  // namespace

std::string formatTrace(Options::Trace::Kind format, TraceKind kind, std::string_view data,
                        const std::string& timePrefix) {
    if (kind == TraceKind::Text) {
        return timePrefix + "== Info: " + std::string(data);
    }
    const char* text = headline(kind);
    if (text == nullptr) {
        return {};
    }
    const bool ascii = format == Options::Trace::Kind::Ascii;
    const std::size_t width = ascii ? 0x40 : 0x10;
    char line[64];
    std::snprintf(line, sizeof line, ", %zu bytes (0x%zx)\n", data.size(), data.size());
    std::string out = timePrefix + text + line;
    // curl's loop: with --trace-ascii a CR LF ends the output line, and the next one starts
    // after it (the offset jumps past it).
    for (std::size_t i = 0; i < data.size(); i += width) {
        std::snprintf(line, sizeof line, "%04zx: ", i);
        out += line;
        if (!ascii) {
            for (std::size_t c = 0; c < width; ++c) {
                if (i + c < data.size()) {
                    std::snprintf(line, sizeof line, "%02x ",
                                  static_cast<unsigned>(static_cast<unsigned char>(data[i + c])));
                    out += line;
                } else {
                    out += "   ";
                }
            }
        }
        for (std::size_t c = 0; c < width && i + c < data.size(); ++c) {
            if (ascii && isCrLf(data, i + c)) {
                i += c + 2 - width;
                break;
            }
            const auto byte = static_cast<unsigned char>(data[i + c]);
            out += byte >= 0x20 && byte < 0x7f ? static_cast<char>(byte) : '.';
            if (ascii && isCrLf(data, i + c + 1)) {
                i += c + 3 - width;
                break;
            }
        }
        out += '\n';
    }
    return out;
}

std::string traceTimePrefix() {
    timeval now{};
    ::gettimeofday(&now, nullptr);
    std::tm local{};
    const time_t seconds = now.tv_sec;
    ::localtime_r(&seconds, &local);
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d.%06ld ", local.tm_hour, local.tm_min,
                  local.tm_sec, static_cast<long>(now.tv_usec));
    return text;
}

std::shared_ptr<TraceWriter> TraceWriter::open(const Options::Trace& trace, bool withTime,
                                               const fl::filesystem::Waiting& waiting,
                                               std::string& warning) {
    std::unique_ptr<FdSink> sink;
    if (trace.path == "-") {
        sink = std::make_unique<FdSink>(STDOUT_FILENO, false, waiting);
    } else if (trace.path != "%") {
        sink = std::make_unique<FdSink>(trace.path, false, waiting);
        if (!sink->open()) {
            warning =
                "Failed to create/open output " + trace.path + ": " + std::strerror(sink->error());
            sink.reset();
        }
    }
    if (!sink) {
        sink = std::make_unique<FdSink>(STDERR_FILENO, false, waiting);
    }
    return std::shared_ptr<TraceWriter>(new TraceWriter(trace.kind, withTime, std::move(sink)));
}

TraceWriter::TraceWriter(Options::Trace::Kind format, bool withTime, std::unique_ptr<FdSink> sink)
    : format_(format), withTime_(withTime), sink_(std::move(sink)) {}

foundation::httpclient_core::TraceObserver TraceWriter::observer() {
    return [self = shared_from_this()](TraceKind kind, std::string_view data) {
        self->write(kind, data);
    };
}

void TraceWriter::write(TraceKind kind, std::string_view data) {
    const std::string text = formatTrace(format_, kind, data, withTime_ ? traceTimePrefix() : "");
    if (text.empty()) {
        return;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    static_cast<void>(sink_->write(text));
}

}  // namespace httpc
