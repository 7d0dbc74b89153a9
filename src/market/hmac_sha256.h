#pragma once
// HMAC-SHA256, from OpenSSL's libcrypto or, on Windows, from the system's CNG.

#include <string>

// Lower-case hex HMAC-SHA256 of `message` keyed with `key`.
std::string hmac_sha256_hex(const std::string& key, const std::string& message);
