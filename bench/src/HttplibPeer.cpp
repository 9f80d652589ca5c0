#include "Peers.hpp"

#include <httplib.h>

#include <stdexcept>

namespace httpclient::bench {

struct HttplibPeer::Impl {
    explicit Impl(const std::string& schemeHostPort) : client(schemeHostPort) {}
    httplib::Client client;
};

HttplibPeer::HttplibPeer(const std::string& host, unsigned short port, const std::string& caFile)
    : impl_(std::make_unique<Impl>((caFile.empty() ? "http://" : "https://") + host + ":" +
                                   std::to_string(port))) {
    impl_->client.set_keep_alive(true);
    if (!caFile.empty()) {
        impl_->client.set_ca_cert_path(caFile.c_str());
        impl_->client.enable_server_certificate_verification(true);
    }
}

// Defaulted here, where Impl is complete, because unique_ptr needs the full type to delete it.
HttplibPeer::~HttplibPeer() = default;

long HttplibPeer::get(const std::string& path, std::string& body) {
    httplib::Result result = impl_->client.Get(path);
    if (!result) {
        throw std::runtime_error("cpp-httplib: " + httplib::to_string(result.error()));
    }
    body = std::move(result->body);
    return result->status;
}

long HttplibPeer::download(const std::string& path, std::FILE* file) {
    httplib::Result result = impl_->client.Get(path, [file](const char* data, size_t length) {
        // A short write returns false, which makes cpp-httplib cancel the GET; the result then
        // tests false and the throw below reports it.
        return std::fwrite(data, 1, length, file) == length;
    });
    if (!result) {
        throw std::runtime_error("cpp-httplib: " + httplib::to_string(result.error()));
    }
    return result->status;
}

long HttplibPeer::put(const std::string& path, const char* data, std::size_t size) {
    httplib::Result result = impl_->client.Put(
        path.c_str(), size,
        [data](size_t offset, size_t length, httplib::DataSink& sink) {
            return sink.write(data + offset, length);
        },
        "application/octet-stream");
    if (!result) {
        throw std::runtime_error("cpp-httplib: " + httplib::to_string(result.error()));
    }
    return result->status;
}

}  // namespace httpclient::bench
