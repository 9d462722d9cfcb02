// Throw-away certificates for TLS tests: a CA of its own and a server
// certificate it signs, written as PEM files into a directory.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace korvane_test {

struct TestPki {
  std::filesystem::path ca_certificate;
  std::filesystem::path server_certificate;
  std::filesystem::path server_key;
};

// A new CA and a server certificate for `names` (subject alternative names
// such as "IP:127.0.0.1" or "DNS:localhost"), in files under `dir`, which is
// created if needed. Throws std::runtime_error when OpenSSL fails.
TestPki make_test_pki(const std::filesystem::path& dir, const std::vector<std::string>& names);

}  // namespace korvane_test
