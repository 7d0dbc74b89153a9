/*
 * Computes the HMAC in one libcrypto call, then writes each byte as two hex digits, high half
 * first: 0xa7 gives "a7", and 32 bytes give 64 characters.
 */
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "market/hmac_sha256.h"

std::string hmac_sha256_hex(const std::string& key, const std::string& message) {
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(message.data()),
         message.size(), mac, &len);
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < len; ++i) {
        out += hex[mac[i] >> 4];
        out += hex[mac[i] & 15];
    }
    return out;
}
