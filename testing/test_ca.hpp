#pragma once
// A certificate authority made in the test, with good and bad server certificates, for tests
// of TLS clients against servers on the loopback address.

#include <string>
#include <vector>

namespace nolvo::testing {

struct TestCertificate {
  std::string cert_pem;
  std::string key_pem;
};

class TestCa {
 public:
  // A fresh CA (P-256, valid for a day).
  TestCa();

  const std::string& ca_pem() const { return ca_.cert_pem; }

  // A leaf signed by the CA for `dns_names` and 127.0.0.1, valid now.
  TestCertificate leaf(const std::vector<std::string>& dns_names) const;
  // The same, but its validity ended yesterday.
  TestCertificate expired_leaf(const std::vector<std::string>& dns_names) const;
  // A leaf for `dns_names` that signs itself.
  static TestCertificate self_signed_leaf(const std::vector<std::string>& dns_names);

 private:
  TestCertificate ca_;
};

}  // namespace nolvo::testing
