// windows.h must come before bcrypt.h.
#include <windows.h>

#include <bcrypt.h>

#include <stdexcept>

#include "market/hmac_sha256.h"

namespace {

// The HMAC-SHA256 provider of Windows' CNG, opened once for the process.
BCRYPT_ALG_HANDLE hmac_provider() {
    // A failed open is remembered as null, so later calls throw as well and do not try again.
    static const BCRYPT_ALG_HANDLE provider = [] {
        BCRYPT_ALG_HANDLE h = nullptr;
        if (!BCRYPT_SUCCESS(
                BCryptOpenAlgorithmProvider(&h, BCRYPT_SHA256_ALGORITHM, nullptr, BCRYPT_ALG_HANDLE_HMAC_FLAG)))
            h = nullptr;
        return h;
    }();
    if (!provider) throw std::runtime_error("HMAC-SHA256 is not available on this system");
    return provider;
}

}  // namespace

std::string hmac_sha256_hex(const std::string& key, const std::string& message) {
    BCRYPT_HASH_HANDLE hash = nullptr;
    // CNG takes non-const pointers even for input, hence the casts here and for the message.
    auto* key_bytes = reinterpret_cast<PUCHAR>(const_cast<char*>(key.data()));
    if (!BCRYPT_SUCCESS(
            BCryptCreateHash(hmac_provider(), &hash, nullptr, 0, key_bytes, static_cast<ULONG>(key.size()), 0)))
        throw std::runtime_error("HMAC-SHA256 failed");
    // The length of a SHA-256 result; BCryptFinishHash wants exactly this size.
    unsigned char mac[32];
    auto* data = reinterpret_cast<PUCHAR>(const_cast<char*>(message.data()));
    // Finishing is skipped when hashing failed. The outcome is kept in `ok` so that the hash
    // handle is destroyed before the throw and does not leak.
    const bool ok = BCRYPT_SUCCESS(BCryptHashData(hash, data, static_cast<ULONG>(message.size()), 0)) &&
                    BCRYPT_SUCCESS(BCryptFinishHash(hash, mac, sizeof mac, 0));
    BCryptDestroyHash(hash);
    if (!ok) throw std::runtime_error("HMAC-SHA256 failed");
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (const unsigned char b : mac) {
        // High half first: 0x0f gives "0f", so each byte fills two characters.
        out += hex[b >> 4];
        out += hex[b & 15];
    }
    return out;
}
