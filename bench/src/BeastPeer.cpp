#include "Peers.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/http/span_body.hpp>
#include <boost/beast/ssl.hpp>

#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>

namespace httpclient::bench {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

struct BeastPeer::Impl {
    Impl(const std::string& hostName, unsigned short port, const std::string& caFile)
        : host(hostName), tls(asio::ssl::context::tls_client) {
        tcp::resolver resolver(io);
        const auto endpoints = resolver.resolve(hostName, std::to_string(port));
        if (caFile.empty()) {
            plain.emplace(io);
            plain->connect(endpoints);
            // Turns off Nagle's algorithm, so a small request is not held back to be merged with
            // later data.
            plain->socket().set_option(tcp::no_delay(true));
        } else {
            tls.load_verify_file(caFile);
            tls.set_verify_mode(asio::ssl::verify_peer);
            secure.emplace(io, tls);
            beast::get_lowest_layer(*secure).connect(endpoints);
            beast::get_lowest_layer(*secure).socket().set_option(tcp::no_delay(true));
            // verify_peer alone checks the certificate chain; this also matches the certificate to
            // the host. It must be set before the handshake, which runs the check.
            secure->set_verify_callback(asio::ssl::host_name_verification(hostName));
            secure->handshake(asio::ssl::stream_base::client);
        }
    }

    // Calls `work` with whichever stream this peer talks over.
    template <class Work>
    long withStream(Work&& work) {
        // The constructor fills exactly one of the two optionals. `work` is compiled for both
        // stream types, so it must be valid for each.
        return plain ? work(*plain) : work(*secure);
    }

    http::request<http::empty_body> request(const std::string& path) const {
        http::request<http::empty_body> request(http::verb::get, path, 11);
        request.set(http::field::host, host);
        request.keep_alive(true);
        return request;
    }

    std::string host;
    // Declared before the streams that refer to io and tls, so that both outlive them on
    // destruction.
    asio::io_context io;
    asio::ssl::context tls;
    std::optional<beast::tcp_stream> plain;
    std::optional<beast::ssl_stream<beast::tcp_stream>> secure;
    // Keeps bytes read beyond the end of one message for the next read, so it lives as long as the
    // connection.
    beast::flat_buffer buffer;
};

BeastPeer::BeastPeer(const std::string& host, unsigned short port, const std::string& caFile)
    : impl_(std::make_unique<Impl>(host, port, caFile)) {}

BeastPeer::~BeastPeer() = default;

long BeastPeer::get(const std::string& path, std::string& body) {
    return impl_->withStream([&](auto& stream) {
        http::write(stream, impl_->request(path));
        http::response_parser<http::string_body> parser;
        // Beast's default limit for a response body is 8 MB, which the large file would exceed.
        parser.body_limit(std::numeric_limits<std::uint64_t>::max());
        http::read(stream, impl_->buffer, parser);
        body = std::move(parser.get().body());
        return static_cast<long>(parser.get().result_int());
    });
}

long BeastPeer::download(const std::string& path, std::FILE* file) {
    return impl_->withStream([&](auto& stream) {
        http::write(stream, impl_->request(path));
        http::response_parser<http::buffer_body> parser;
        parser.body_limit(std::numeric_limits<std::uint64_t>::max());
        http::read_header(stream, impl_->buffer, parser);
        std::array<char, 64 * 1024> chunk;
        while (!parser.is_done()) {
            // The parser moves data and lowers size as it fills the chunk, so both are set again
            // for each round.
            parser.get().body().data = chunk.data();
            parser.get().body().size = chunk.size();
            beast::error_code error;
            http::read(stream, impl_->buffer, parser, error);
            // Means only that the chunk is full while the body goes on; the bytes in it still have
            // to be written.
            if (error == http::error::need_buffer) {
                error = {};
            }
            if (error) {
                throw beast::system_error(error);
            }
            // size now holds the unused room: 0 left gives 65536 bytes, 1536 left gives 64000.
            const std::size_t got = chunk.size() - parser.get().body().size;
            if (std::fwrite(chunk.data(), 1, got, file) != got) {
                throw std::runtime_error("Beast download: write failed");
            }
        }
        return static_cast<long>(parser.get().result_int());
    });
}

long BeastPeer::put(const std::string& path, const char* data, std::size_t size) {
    return impl_->withStream([&](auto& stream) {
        http::request<http::span_body<const char>> request(http::verb::put, path, 11);
        request.set(http::field::host, impl_->host);
        request.keep_alive(true);
        request.body() = boost::beast::span<const char>(data, size);
        request.prepare_payload();
        http::write(stream, request);
        http::response_parser<http::string_body> parser;
        http::read(stream, impl_->buffer, parser);
        return static_cast<long>(parser.get().result_int());
    });
}

}  // namespace httpclient::bench
