#include "xml/incremental_hash.hpp"

#include <openssl/evp.h>

namespace korvane_xml::hash {

namespace {

EVP_MD_CTX* evp(void* context) { return static_cast<EVP_MD_CTX*>(context); }

}  // namespace

void IncrementalHash::Free::operator()(void* context) const { EVP_MD_CTX_free(evp(context)); }

IncrementalHash::IncrementalHash() : context_(EVP_MD_CTX_new()) { restart(); }

void IncrementalHash::restart() { EVP_DigestInit_ex(evp(context_.get()), EVP_sha256(), nullptr); }

void IncrementalHash::update(std::string_view bytes) { EVP_DigestUpdate(evp(context_.get()), bytes.data(), bytes.size()); }

ContentHash IncrementalHash::finish() {
  ContentHash::Bytes digest;
  EVP_DigestFinal_ex(evp(context_.get()), digest.data(), nullptr);
  return ContentHash(digest);
}

}  // namespace korvane_xml::hash
