// Serving HTTPS with the operator's certificate and key.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <filesystem>

#include <httplib.h>

#include "support/ServerProcess.h"

using namespace vosperine::test;

namespace {

// A self-signed certificate for 127.0.0.1 and its key, as PEM files in a folder of their own.
class CertificateFiles {
 public:
  CertificateFiles() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vosperine-tls-XXXXXX").string();
    // mkdtemp replaces the six X's inside the string itself, so the folder's name can be taken
    // from it only after the call. A failure throws before any folder exists, and the destructor
    // does not run for an object whose constructor threw.
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    folder_ = pattern;
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* cert = X509_new();
    // The version field counts from zero: 2 means X.509 v3.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), 0);
    // Valid from now for 3600 seconds, one hour.
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1,
                               0);
    // Issuer equal to subject makes it self-signed. The signature covers every field, so signing
    // comes last.
    X509_set_issuer_name(cert, name);
    X509_sign(cert, key, EVP_sha256());
    FILE* out = std::fopen(certificateFile().c_str(), "w");
    PEM_write_X509(out, cert);
    std::fclose(out);
    out = std::fopen(keyFile().c_str(), "w");
    // No cipher and no passphrase: the key is written unencrypted.
    PEM_write_PrivateKey(out, key, nullptr, nullptr, 0, nullptr, nullptr);
    std::fclose(out);
    X509_free(cert);
    EVP_PKEY_free(key);
  }
  ~CertificateFiles() { std::filesystem::remove_all(folder_); }

  std::string certificateFile() const { return folder_ + "/cert.pem"; }
  std::string keyFile() const { return folder_ + "/key.pem"; }

 private:
  std::string folder_;
};

TEST(ServerTls, ServesHttpsWithTheGivenCertificate) {
  // Declared before the server, so the folder is removed only after the server object is
  // destroyed.
  const CertificateFiles files;
  ServerProcess server({"--tls-cert", files.certificateFile(), "--tls-key", files.keyFile()});
  httplib::SSLClient client("127.0.0.1", server.port());
  // No authority the client knows has signed this certificate, so verification would refuse it.
  client.enable_server_certificate_verification(false);
  const auto result = client.Get("/v2/invites/me");
  ASSERT_TRUE(result) << httplib::to_string(result.error()) << "\n" << server.log();
  // The request carries no credentials; a 401 shows that it came through TLS and was answered over
  // HTTP.
  EXPECT_EQ(result->status, 401);
  EXPECT_FALSE(result->get_header_value("Date").empty());
  // Plain HTTP on the TLS port gets no answer.
  httplib::Client plain("127.0.0.1", server.port());
  // Limits the wait for a reply to two seconds.
  plain.set_read_timeout(2);
  const auto refused = plain.Get("/v2/invites/me");
  EXPECT_TRUE(!refused || refused->status != 401);
}

TEST(ServerTls, AnUnusableCertificateStopsTheStart) {
  const CertificateFiles files;
  // Both files exist, but each holds the other's kind of PEM block. The next case names a
  // certificate without its key.
  EXPECT_THROW(ServerProcess({"--tls-cert", files.keyFile(), "--tls-key", files.certificateFile()}), std::runtime_error);
  EXPECT_THROW(ServerProcess({"--tls-cert", files.certificateFile()}), std::runtime_error);
}

}  // namespace
