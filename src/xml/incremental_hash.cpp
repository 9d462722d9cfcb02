/*
 * Feeds pieces of text to one OpenSSL digest context and wraps the final bytes as a ContentHash.
 * The context is allocated once and reused: after finish(), restart() must run before further
 * input, because finalising ends the digest.
 */
#include "xml/incremental_hash.hpp"

#include "xml/sha256.hpp"

namespace korvane_xml::hash {

const EVP_MD* detail::sha256() {
  // Kept for the life of the process.
  static const EVP_MD* const fetched = [] {
    // Fetched once because OpenSSL 3 otherwise looks the algorithm up again on every
    // initialisation.
    const EVP_MD* md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    return md ? md : EVP_sha256();
  }();
  return fetched;
}

namespace {

EVP_MD_CTX* evp(void* context) { return static_cast<EVP_MD_CTX*>(context); }

}  // namespace

void IncrementalHash::Free::operator()(void* context) const { EVP_MD_CTX_free(evp(context)); }

IncrementalHash::IncrementalHash() : context_(EVP_MD_CTX_new()) { restart(); }

void IncrementalHash::restart() { EVP_DigestInit_ex(evp(context_.get()), detail::sha256(), nullptr); }

void IncrementalHash::update(std::string_view bytes) { EVP_DigestUpdate(evp(context_.get()), bytes.data(), bytes.size()); }

ContentHash IncrementalHash::finish() {
  ContentHash::Bytes digest;
  EVP_DigestFinal_ex(evp(context_.get()), digest.data(), nullptr);
  return ContentHash(digest);
}

}  // namespace korvane_xml::hash
