// TLS: the insecure switch against a platform with a self-signed certificate,
// and a private certificate authority trusted besides the system's.
#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "client/client.h"
#include "fake_platform.h"
#include "test_support.h"

namespace tr::client {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using tr::testing::ErrorOf;
using tr::testing::FailedWith;
using tr::testing::ReadFile;
using tr::testing::RunCli;
using tr::testing::Succeeded;
using tr::testing::TempDir;
using tr::testing::WriteFile;

// Makes keys and certificates in memory, serves them from HTTPS servers on the loopback interface,
// and checks which ones a client accepts, which files it refuses as an authority, and what a user
// then reads. The helpers build on each other: issue signs a certificate with extensions from
// extend, pemOf turns it into file text, and TLSPlatform serves it from a thread of its own. The
// later tests run whole commands through RunCli, with the server, token and authority taken from
// flags, environment or a config file. PlainHTTPPort is the counterpart without TLS, for the hints
// about a wrong scheme.
constexpr const char* kUntrustedHint =
    "Hint: the platform's certificate is not trusted. For a private certificate authority pass "
    "--certificate-authority FILE; use --insecure on evaluation platforms only.\n";

// OpenSSL objects have their own free functions, so each unique_ptr needs a matching deleter. With
// it, a key or certificate is released also when issue or extend throws halfway.
struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertFree {
  void operator()(X509* x) const { X509_free(x); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

// Adds one extension to cert, with value written in OpenSSL's config syntax, such as
// "critical,CA:TRUE". A value OpenSSL cannot parse gives a null extension and throws here, rather
// than leaving a certificate that lacks it.
void extend(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  // The issuer comes before the subject in this call. For a self-signed certificate the caller
  // passes the same pointer for both.
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (!ext) throw std::runtime_error("bad test certificate extension");
  // X509_add_ext stores a copy, so ext still belongs to this function and is freed below. The
  // position -1 appends it after those already there.
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// issue makes a certificate for key, valid for an hour: a certificate
// authority's when issuer is null (signed by key itself), else a server
// certificate for 127.0.0.1 that issuer signs with issuerKey.
Cert issue(EVP_PKEY* key, const char* commonName, X509* issuer, EVP_PKEY* issuerKey) {
  Cert cert(X509_new());
  // The counter lives for the whole run, so two certificates from one issuer never share a serial
  // number; issuer and serial together are what identifies a certificate. It is not synchronised:
  // call issue from the test's own thread.
  static long serial = 1;
  // The version field counts from zero, so 2 means X.509 version 3, the one that allows the
  // extensions added below.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial++);
  // Both times are offsets in seconds from now. Starting a minute in the past keeps a small clock
  // difference from making the fresh certificate not yet valid.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -60);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  // The first -1 lets OpenSSL measure the string, the second appends the entry, and 0 starts a new
  // name component.
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
  // Without an issuer the certificate names itself. Its subject must therefore be filled in before
  // the next line copies it as the issuer name; the other way round, a self-signed certificate
  // would carry an empty issuer.
  X509* signer = issuer ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  if (issuer) {
    extend(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
    // A client that verifies an https URL with a numeric host looks for that address among the IP
    // entries here. With the common name alone, the trusting client would still refuse 127.0.0.1.
    extend(cert.get(), signer, NID_subject_alt_name, "IP:127.0.0.1");
  } else {
    extend(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
    extend(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  }
  // Signing comes last because the signature covers every field and extension set above; a change
  // after it would make the certificate invalid. X509_sign returns the signature's length, or 0 on
  // failure.
  if (X509_sign(cert.get(), issuer ? issuerKey : key, EVP_sha256()) == 0) {
    throw std::runtime_error("cannot sign a test certificate");
  }
  return cert;
}

// BIO_get_mem_data hands out a pointer into the BIO's own buffer, with a length and no terminating
// zero. The text is thus copied by length, and before BIO_free releases the buffer.
std::string pemOf(X509* cert) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert);
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  std::string pem(data, static_cast<size_t>(n));
  BIO_free(bio);
  return pem;
}

// An HTTPS platform on the loopback interface. Its certificate is either
// self-signed or issued by a throwaway certificate authority of the test,
// whose PEM file lies in dir.
class TLSPlatform {
 public:
  // Prepares everything in the order it is needed: keys, certificates, the server built from them,
  // its routes, the port, and last the thread. When the constructor returns, url() is valid and
  // the server is running, so a test can send at once.
  explicit TLSPlatform(bool privateAuthority) {
    key_.reset(EVP_EC_gen("P-256"));
    if (privateAuthority) {
      authorityKey_.reset(EVP_EC_gen("P-256"));
      authority_ = issue(authorityKey_.get(), "Test Private Authority", nullptr, nullptr);
      cert_ = issue(key_.get(), "127.0.0.1", authority_.get(), authorityKey_.get());
      // The line of plain text before the PEM block is deliberate input: authority files often
      // carry such labels, and the client has to find the certificate after it.
      WriteFile(authorityFile(), "Test Private Authority\n" + pemOf(authority_.get()));
    } else {
      cert_ = issue(key_.get(), "127.0.0.1", nullptr, nullptr);
    }

    server_ = std::make_unique<httplib::SSLServer>(cert_.get(), key_.get());
    // Echoes the Authorization header, so a test sees in the answer that the request passed TLS
    // with its token: for the token tsr_tls the body is {"auth":"Bearer tsr_tls"}.
    server_->Get("/api/v1/ping", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(R"({"auth":")" + req.get_header_value("Authorization") + R"("})",
                      "application/json");
    });
    // Answers the commands that ask who the token belongs to. With platformAdmin false, configure
    // reports the user as "(member)", which a test below expects word for word.
    server_->Get("/api/v1/auth/session", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"user":{"email":"ops@example.com","platformAdmin":false}})",
                      "application/json");
    });
    server_->Get("/api/v1/projects", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("[]", "application/json");
    });
    // Reads away when the request arrives, not when the route is set up, so a test may fill it in
    // after construction. It must do so before sending, since the handler runs on a server thread
    // without a lock.
    server_->Get("/api/v1/away", [this](const httplib::Request&, httplib::Response& res) {
      res.status = 302;
      res.set_header("Location", away);
    });
    port_ = server_->bind_to_any_port("127.0.0.1");
    // listen_after_bind blocks until stop is called, hence the thread. The port is bound and
    // stored before it starts, so no test reads port_ while it is being written.
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // stop makes listen_after_bind return, and only then can join finish. Without the join,
  // destroying a thread that is still joinable would end the whole test program.
  ~TLSPlatform() {
    server_->stop();
    thread_.join();
  }
  // The thread and the redirect route hold this, so a copy or a move would leave them pointing at
  // the wrong object.
  TLSPlatform(const TLSPlatform&) = delete;
  TLSPlatform& operator=(const TLSPlatform&) = delete;

  std::string url() const { return "https://127.0.0.1:" + std::to_string(port_); }
  // Gives the path in either mode, but the file exists only when the platform was built with a
  // private authority.
  std::string authorityFile() const { return dir.file("authority.pem"); }

  TempDir dir;
  std::string away;  // where GET /api/v1/away redirects to

 private:
  Key key_, authorityKey_;
  Cert cert_, authority_;
  std::unique_ptr<httplib::SSLServer> server_;
  std::thread thread_;
  int port_ = 0;
};

// The two clients differ in the insecure flag alone, so the flag accounts for the different
// outcomes.
TEST(ClientTLSTest, VerifiesCertificatesUnlessInsecure) {
  TLSPlatform platform(false);

  auto strict = Client::New({platform.url(), "tsr_tls", "", "", false});
  try {
    strict->Get("/ping");
    ADD_FAILURE() << "a self-signed certificate was accepted";
  } catch (const tr::Error& e) {
    EXPECT_THAT(e.message(), StartsWith("cannot reach " + platform.url() + ": "));
    // The cause is attached to the error as a type besides the text, so callers can tell an
    // untrusted certificate from other failures without parsing the message.
    EXPECT_NE(tr::Find<UntrustedCertificate>(e), nullptr) << e.message();
  }

  auto insecure = Client::New({platform.url(), "tsr_tls", "", "", true});
  EXPECT_EQ(insecure->GetObject("/ping").at("auth"), "Bearer tsr_tls");
}

// A request that went out over TLS never goes on in clear, whatever the
// redirect: even without a body or the token, its path and query may tell.
TEST(ClientTLSTest, ARedirectNeverLeavesTLS) {
  TLSPlatform platform(false);
  tr::testing::FakePlatform plain;
  // The target would answer with success, so a client that followed the redirect would raise no
  // error and the test would notice.
  plain.json("/landing", "{}");
  platform.away = plain.url() + "/landing";
  // The client is insecure so that the self-signed certificate does not end the request first; the
  // refusal then comes from the redirect.
  auto insecure = Client::New({platform.url(), "tsr_tls", "", "", true});
  EXPECT_EQ(ErrorOf([&] { insecure->Get("/away"); }),
            "cannot reach " + platform.url() + ": redirect to " + plain.url() +
                " refused: it leaves https for http");
  // The error text alone would not prove that nothing went out in clear; the empty log of the
  // plain server does.
  EXPECT_TRUE(plain.requests().empty());
}

// Three clients call the same platform: one with the system's authorities alone, one with the
// private authority added, and one given the system's own bundle as its file. The second alone may
// succeed.
TEST(ClientTLSTest, TrustsAPrivateAuthorityBesidesTheSystems) {
  TLSPlatform platform(true);
  auto strict = Client::New({platform.url(), "tsr_tls", "", "", false});
  EXPECT_THAT(ErrorOf([&] { strict->Get("/ping"); }), StartsWith("cannot reach "));

  auto trusting =
      Client::New({platform.url(), "tsr_tls", "", "", false, platform.authorityFile()});
  EXPECT_EQ(trusting->GetObject("/ping").at("auth"), "Bearer tsr_tls");
  EXPECT_EQ(trusting->GetObject("/ping").at("auth"), "Bearer tsr_tls");  // reused connection

  // The system's authorities still count: the bundle the system trusts is a
  // valid authority file, and trusting it does not trust the private one.
  const std::string system = "/etc/ssl/certs/ca-certificates.crt";
  // The bundle lies at this path on some Linux systems only; elsewhere this part is skipped.
  if (std::filesystem::exists(system)) {
    auto other = Client::New({platform.url(), "tsr_tls", "", "", false, system});
    EXPECT_THAT(ErrorOf([&] { other->Get("/ping"); }), StartsWith("cannot reach "));
  }
}

// The refusal comes from Client::New itself, before a request is made, so the server name in the
// cases need not exist.
TEST(ClientTLSTest, RefusesAnAuthorityFileItCannotUse) {
  TempDir dir;
  // A private key is well-formed PEM, so this file shows that a certificate is asked for and not
  // just any PEM block.
  const std::string keyOnly = dir.file("key.pem");
  {
    Key key(EVP_EC_gen("P-256"));
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey(bio, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    long n = BIO_get_mem_data(bio, &data);
    WriteFile(keyOnly, std::string(data, static_cast<size_t>(n)));
    BIO_free(bio);
  }
  WriteFile(dir.file("text.pem"), "not a certificate\n");
  // Opening a pipe for reading normally waits for a writer, and none comes here. The test would
  // hang if the client opened the path without first looking at its kind.
  ASSERT_EQ(::mkfifo(dir.file("pipe.pem").c_str(), 0600), 0);
  const std::string brokenBlock =
      "-----BEGIN CERTIFICATE-----\nnot base64!\n-----END CERTIFICATE-----\n";
  WriteFile(dir.file("broken.pem"), brokenBlock);
  Key caKey(EVP_EC_gen("P-256"));
  // A good certificate followed by a broken block. The same block alone reads as "holds no PEM
  // certificate"; after a good one it gets a message of its own, so a damaged bundle is not
  // accepted in part.
  WriteFile(dir.file("half.pem"),
            pemOf(issue(caKey.get(), "Half", nullptr, nullptr).get()) + brokenBlock);
  const struct {
    std::string file, message;
  } cases[] = {
      {dir.file("missing.pem"),
       "certificate authority: open " + dir.file("missing.pem") + ": no such file or directory"},
      {dir.path(), "certificate authority: read " + dir.path() + ": is a directory"},
      // Neither a pipe without a writer nor an endless device holds the run.
      {dir.file("pipe.pem"), "certificate authority: " + dir.file("pipe.pem") + ": not a regular file"},
      {"/dev/zero", "certificate authority: /dev/zero: not a regular file"},
      {dir.file("text.pem"), "certificate authority: " + dir.file("text.pem") +
                                 " holds no PEM certificate"},
      {keyOnly, "certificate authority: " + keyOnly + " holds no PEM certificate"},
      {dir.file("broken.pem"),
       "certificate authority: " + dir.file("broken.pem") + " holds no PEM certificate"},
      {dir.file("half.pem"), "certificate authority: " + dir.file("half.pem") +
                                 " holds a PEM block that is not a certificate"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ErrorOf([&] { Client::New({"https://h.example", "tsr_x", "", "", false, c.file}); }),
              c.message);
  }
}

// The setting reaches the client from the flag, the environment or the
// context, and an untrusted platform gets the hint line.
TEST(ClientTLSTest, CommandsTakeTheAuthorityFromEverySource) {
  TLSPlatform platform(true);
  TempDir home;
  const std::string config = home.file("config.yaml");
  // Neither a server nor a token is set here, so what the later whoami uses has to come from the
  // config file that configure wrote.
  const Env base = {{"HOME", home.path()}, {"TESSARUNE_CONFIG", config}};

  // configure stores the path made absolute, and verifies through it.
  const std::string relative =
      std::filesystem::relative(platform.authorityFile(), std::filesystem::current_path());
  auto r = RunCli({"configure", "--server", platform.url(), "--token", "tsr_ctx",
                   "--certificate-authority", relative},
                  base);
  ASSERT_TRUE(Succeeded(r));
  EXPECT_THAT(r.out, HasSubstr("Verified ops@example.com (member)"));
  // The relative path given above must be stored absolute; otherwise the context would stop
  // working from another directory.
  EXPECT_THAT(ReadFile(config),
              HasSubstr("      certificate-authority: " + platform.authorityFile() + "\n"));
  EXPECT_TRUE(Succeeded(RunCli({"whoami"}, base)));

  // The config file named here is never written, so server and token come from the environment and
  // no source names an authority. That makes this the starting point for adding one source at a
  // time.
  Env flagOnly = {{"HOME", home.path()},
                  {"TESSARUNE_CONFIG", home.file("none.yaml")},
                  {"TESSARUNE_SERVER", platform.url()},
                  {"TESSARUNE_TOKEN", "tsr_env"}};
  r = RunCli({"whoami"}, flagOnly);
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, StartsWith("Error: cannot reach " + platform.url() + ": "));
  EXPECT_THAT(r.err, ::testing::EndsWith("\n" + std::string(kUntrustedHint)));
  // Two newlines mean exactly two lines, the error and the hint, so nothing else was printed
  // between them.
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 2) << r.err;
  EXPECT_TRUE(Succeeded(
      RunCli({"whoami", "--certificate-authority", platform.authorityFile()}, flagOnly)));
  Env withEnv = flagOnly;
  withEnv["TESSARUNE_CERTIFICATE_AUTHORITY"] = platform.authorityFile();
  EXPECT_TRUE(Succeeded(RunCli({"whoami"}, withEnv)));
  // The flag goes before the environment.
  r = RunCli({"whoami", "--certificate-authority", home.file("gone.pem")}, withEnv);
  // The environment still names a usable file, so this failure can only come from the flag's path.
  EXPECT_TRUE(FailedWith(r, "certificate authority: open " + home.file("gone.pem") +
                                ": no such file or directory"));

  // A file configure cannot use is refused before anything is stored.
  const std::string before = ReadFile(config);
  r = RunCli({"configure", "--certificate-authority", home.file("gone.pem")}, base);
  EXPECT_TRUE(FailedWith(r, "certificate authority: open " + home.file("gone.pem") +
                                ": no such file or directory"));
  // Comparing the whole text shows that the failed configure left the stored context as it was.
  EXPECT_EQ(ReadFile(config), before);
}

// PlainHTTPPort: a plain HTTP server on a loopback port that answers
// whatever first bytes arrive (a TLS handshake too) with a 400, as web
// servers do.
class PlainHTTPPort {
 public:
  // Binds to port 0, so the kernel picks a free port, and getsockname then reads back which one.
  // The thread serves a single connection and ends; a test that needs a second answer needs a
  // second instance.
  PlainHTTPPort() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
        ::listen(fd_, 4) != 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      throw std::runtime_error("plain port: no socket");
    }
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] {
      const int conn = ::accept(fd_, nullptr, nullptr);
      if (conn < 0) return;
      char buf[4096];
      // Replies once some bytes have come in, whatever they are. A TLS client thus receives plain
      // HTTP text where it expects a handshake record, which is the situation the hint is about.
      if (::recv(conn, buf, sizeof buf, 0) > 0) {
        const std::string reply = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n";
        (void)!::send(conn, reply.data(), reply.size(), MSG_NOSIGNAL);
      }
      ::close(conn);
    });
  }
  // The shutdown wakes a thread still waiting in accept, which then fails and returns. The socket
  // is closed after the join, so its number cannot be reused while the thread may still pass it to
  // accept.
  ~PlainHTTPPort() {
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }
  PlainHTTPPort(const PlainHTTPPort&) = delete;
  PlainHTTPPort& operator=(const PlainHTTPPort&) = delete;
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
};

TEST(ClientTLSTest, TheWrongSchemeForThePortGetsAHint) {
  TLSPlatform tls(false);
  PlainHTTPPort plain;
  TempDir home;
  const std::string tlsPort = tls.url().substr(std::string("https://").size());
  const std::string plainPort = "127.0.0.1:" + std::to_string(plain.port());
  struct Case {
    std::string server;
    std::string hint;
  } cases[] = {
      {"http://" + tlsPort, "Hint: the server may expect TLS; try https://\n"},
      {"https://" + plainPort, "Hint: the server does not speak TLS on this port; try http://\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.server);
    auto r = RunCli({"get", "projects"}, {{"HOME", home.path()},
                                          {"TESSARUNE_CONFIG", home.file("config.yaml")},
                                          {"TESSARUNE_SERVER", c.server},
                                          {"TESSARUNE_TOKEN", "tsr_tls"}});
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, StartsWith("Error: cannot reach " + c.server + ": "));
    EXPECT_THAT(r.err, ::testing::EndsWith("\n" + c.hint));
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 2) << r.err;
  }
  // A refused connection says nothing about the scheme.
  const std::string closed = "http://127.0.0.1:1";
  // Port 1 on the loopback interface normally has no listener, so the connection is refused before
  // either side sends a byte.
  auto r = RunCli({"get", "projects"}, {{"HOME", home.path()},
                                        {"TESSARUNE_CONFIG", home.file("config.yaml")},
                                        {"TESSARUNE_SERVER", closed},
                                        {"TESSARUNE_TOKEN", "tsr_tls"}});
  EXPECT_THAT(r.err, StartsWith("Error: cannot reach " + closed + ": "));
  EXPECT_THAT(r.err, ::testing::Not(HasSubstr("Hint:")));
}

}  // namespace
}  // namespace tr::client
