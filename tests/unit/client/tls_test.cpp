// The insecure switch against a platform with a self-signed certificate.
#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "client/client.h"

namespace tr::client {
namespace {

using ::testing::StartsWith;

// An HTTPS server on the loopback interface whose certificate no authority
// signed.
class SelfSignedPlatform {
 public:
  SelfSignedPlatform() {
    key_ = EVP_EC_gen("P-256");
    cert_ = X509_new();
    if (!key_ || !cert_) throw std::runtime_error("cannot make a test certificate");
    X509_set_version(cert_, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert_), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert_), -60);
    X509_gmtime_adj(X509_getm_notAfter(cert_), 3600);
    X509_set_pubkey(cert_, key_);
    X509_NAME* name = X509_get_subject_name(cert_);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    X509_set_issuer_name(cert_, name);
    if (X509_sign(cert_, key_, EVP_sha256()) == 0) throw std::runtime_error("cannot sign");

    server_ = std::make_unique<httplib::SSLServer>(cert_, key_);
    server_->Get("/api/v1/ping", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(R"({"auth":")" + req.get_header_value("Authorization") + R"("})",
                      "application/json");
    });
    port_ = server_->bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~SelfSignedPlatform() {
    server_->stop();
    thread_.join();
    X509_free(cert_);
    EVP_PKEY_free(key_);
  }
  SelfSignedPlatform(const SelfSignedPlatform&) = delete;
  SelfSignedPlatform& operator=(const SelfSignedPlatform&) = delete;

  std::string url() const { return "https://127.0.0.1:" + std::to_string(port_); }

 private:
  EVP_PKEY* key_ = nullptr;
  X509* cert_ = nullptr;
  std::unique_ptr<httplib::SSLServer> server_;
  std::thread thread_;
  int port_ = 0;
};

TEST(ClientTLSTest, VerifiesCertificatesUnlessInsecure) {
  SelfSignedPlatform platform;

  auto strict = Client::New(platform.url(), "tsr_tls", "", "", false);
  try {
    strict->Get("/ping");
    ADD_FAILURE() << "a self-signed certificate was accepted";
  } catch (const tr::Error& e) {
    EXPECT_THAT(e.message(), StartsWith("cannot reach " + platform.url() + ": "));
  }

  auto insecure = Client::New(platform.url(), "tsr_tls", "", "", true);
  EXPECT_EQ(insecure->GetObject("/ping").at("auth"), "Bearer tsr_tls");
}

}  // namespace
}  // namespace tr::client
