// The SHA-256 implementation, looked up once: OpenSSL otherwise looks a digest
// up by name, under a lock, at every EVP_sha256() initialisation or SHA256() call.
#pragma once

#include <openssl/evp.h>

namespace korvane_xml::hash::detail {

const EVP_MD* sha256();

}  // namespace korvane_xml::hash::detail
