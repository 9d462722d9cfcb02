/*
 * Builds two P-256 key pairs with OpenSSL, certifies the first as a self-signed root and the
 * second under that root, then writes both certificates and the server key to disk. Each
 * certificate takes the same path: fields, issuer, extensions, signature. The signature covers
 * everything set before it, so any later change would invalidate it. OpenSSL objects sit in
 * unique_ptr aliases, so they are freed when check throws part way. The CA key is never written,
 * so nothing more can be signed under this root after the function returns.
 */
#include "support/test_pki.hpp"

#include <cstdio>
#include <memory>
#include <stdexcept>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace korvane_test {

namespace {

template <auto Free>
struct Deleter {
  template <typename T>
  void operator()(T* p) const {
    Free(p);
  }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
using CertPtr = std::unique_ptr<X509, Deleter<X509_free>>;
using ExtPtr = std::unique_ptr<X509_EXTENSION, Deleter<X509_EXTENSION_free>>;
struct CloseFile {
  void operator()(FILE* file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<FILE, CloseFile>;

// OpenSSL signals success in different ways, so callers reduce each result to a bool: pointers are
// compared with null, setters with 1, and X509_sign with > 0 because it returns the signature
// size.
void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test PKI: ") + what + " failed");
}

KeyPtr new_key() {
  KeyPtr key(EVP_EC_gen("P-256"));
  check(key != nullptr, "key generation");
  return key;
}

// The context tells OpenSSL which certificates to read when `value` refers to key identifiers.
// X509_add_ext stores a copy, so `extension` still frees its own object; -1 appends it at the end.
void add_extension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX context;
  X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
  ExtPtr extension(X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str()));
  check(extension != nullptr, "extension");
  check(X509_add_ext(cert, extension.get(), -1) == 1, "adding an extension");
}

// A certificate for `key` named `common_name`, valid from an hour ago for a day.
CertPtr new_certificate(EVP_PKEY* key, const std::string& common_name, long serial) {
  CertPtr cert(X509_new());
  check(cert != nullptr, "X509_new");
  // Versions are encoded from zero: 2 means X.509 v3, which extensions require.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 86400);
  check(X509_set_pubkey(cert.get(), key) == 1, "setting the public key");
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name.c_str()), -1,
                             -1, 0);
  return cert;
}

void write_pem(const std::filesystem::path& path, X509* cert) {
  FilePtr file(std::fopen(path.c_str(), "w"));
  check(file != nullptr && PEM_write_X509(file.get(), cert) == 1, "writing a certificate");
}

void write_pem(const std::filesystem::path& path, EVP_PKEY* key) {
  FilePtr file(std::fopen(path.c_str(), "w"));
  // With no cipher given, the key is written unencrypted and can be loaded without a passphrase.
  check(file != nullptr && PEM_write_PrivateKey(file.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1,
        "writing a key");
}

std::string join(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& name : names) out += (out.empty() ? "" : ",") + name;
  return out;
}

}  // namespace

TestPki make_test_pki(const std::filesystem::path& dir, const std::vector<std::string>& names) {
  std::filesystem::create_directories(dir);
  const KeyPtr ca_key = new_key();
  const CertPtr ca = new_certificate(ca_key.get(), "korvane test CA", 1);
  check(X509_set_issuer_name(ca.get(), X509_get_subject_name(ca.get())) == 1, "issuer");
  add_extension(ca.get(), ca.get(), NID_basic_constraints, "critical,CA:TRUE");
  add_extension(ca.get(), ca.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
  // Hashes the public key, which must already be set. The server certificate's authority key
  // identifier is taken from this one, so it has to exist before that extension is built.
  add_extension(ca.get(), ca.get(), NID_subject_key_identifier, "hash");
  check(X509_sign(ca.get(), ca_key.get(), EVP_sha256()) > 0, "signing the CA");

  const KeyPtr key = new_key();
  const CertPtr leaf = new_certificate(key.get(), "korvane test server", 2);
  check(X509_set_issuer_name(leaf.get(), X509_get_subject_name(ca.get())) == 1, "issuer");
  add_extension(leaf.get(), ca.get(), NID_basic_constraints, "critical,CA:FALSE");
  add_extension(leaf.get(), ca.get(), NID_ext_key_usage, "serverAuth");
  add_extension(leaf.get(), ca.get(), NID_authority_key_identifier, "keyid:always");
  if (!names.empty()) add_extension(leaf.get(), ca.get(), NID_subject_alt_name, join(names));
  check(X509_sign(leaf.get(), ca_key.get(), EVP_sha256()) > 0, "signing the server certificate");

  TestPki pki{dir / "ca.pem", dir / "server.pem", dir / "server.key"};
  write_pem(pki.ca_certificate, ca.get());
  write_pem(pki.server_certificate, leaf.get());
  write_pem(pki.server_key, key.get());
  return pki;
}

}  // namespace korvane_test
