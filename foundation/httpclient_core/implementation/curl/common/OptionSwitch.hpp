#pragma once

namespace foundation::httpclient_core::curl {

/// The values of libcurl's on/off options (CURLOPT_NOSIGNAL, CURLOPT_FOLLOWLOCATION, ...).
/// They take a long: the varargs curl_easy_setopt does not convert a bool or an int passed
/// there, and reads a long where it got less.
inline constexpr long SWITCH_ON = 1L;
inline constexpr long SWITCH_OFF = 0L;

/// SWITCH_ON or SWITCH_OFF for a flag.
constexpr long onOff(bool on) noexcept {
    return on ? SWITCH_ON : SWITCH_OFF;
}

/// CURLOPT_SSL_VERIFYHOST's value for checking that the certificate names the host; libcurl
/// takes 0 for no check, and 1 is no longer a value of its own.
inline constexpr long VERIFY_HOST_NAME = 2L;

}  // namespace foundation::httpclient_core::curl
