#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace foundation::httpclient_core::curl {

/// The base64 SHA-256 digest of the public key a pinning file holds, as libcurl compares pins
/// ("sha256//<digest>"): the file is one public key (SubjectPublicKeyInfo), PEM ("-----BEGIN
/// PUBLIC KEY-----") or DER, as curl's --pinnedpubkey takes it.
/// @throws std::invalid_argument naming what is wrong with the bytes.
std::string publicKeyDigest(std::string_view keyFile);

/// CURLOPT_PINNEDPUBLICKEY's value for these digests: "sha256//<a>;sha256//<b>...".
std::string pinnedPublicKeyOption(const std::vector<std::string>& digests);

}  // namespace foundation::httpclient_core::curl
