// The exchange policy of the API client: which platform URL is taken, who
// gets the bearer token (the platform's own scheme, host and port only),
// which redirect is followed, what a TLS exchange trusts, and what a failed
// hop or an answer outside 2xx becomes (the errors of client/client.h, with
// the standard reason phrases). The transport (client/transport.h) runs
// what this decides. Private to src/client.
#pragma once

#include <openssl/x509.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/client.h"
#include "client/transport.h"

namespace tr::client::detail {

// CheckedServer: the platform URL text trimmed, its one trailing slash
// removed, or the error of the URL checks ("a platform URL is required ...",
// "... is not a platform URL ...", "... must not carry credentials ...").
// tls: it is reached over https.
struct CheckedServer {
  std::string text;
  bool tls = false;
};
CheckedServer CheckServer(const std::string& server);

// OriginOf: scheme, host and port of a URL: the unit the bearer token is
// bound to.
std::string OriginOf(const ParsedURL& u);

// CannotReach: the failure of an exchange with server that got no answer,
// for the reason why.
Unreachable CannotReach(const std::string& server, const tr::Error& why, bool transient);

// Trust: what a TLS exchange verifies the platform against: nothing when
// insecure; else the system's authorities, read from its certificate
// directory where there is one, and those of a certificate authority file
// besides (read once, when the client is made).
class Trust {
 public:
  // Reads the PEM certificates of file (none when empty); a file that
  // cannot be read or holds no certificate is refused with its name.
  Trust(bool insecure, std::string_view file);
  Trust(const Trust&) = delete;
  Trust& operator=(const Trust&) = delete;
  // apply sets it on easy for url; an http:// url needs none of it.
  void apply(CURL* easy, std::string_view url) const;

 private:
  struct CertFree {
    void operator()(X509* x) const { X509_free(x); }
  };
  using Cert = std::unique_ptr<X509, CertFree>;
  static std::vector<Cert> read(const std::string& path);
  static CURLcode addAuthorities(CURL*, void* sslContext, void* user);

  bool insecure_;
  std::vector<Cert> authorities_;
};

// HopFailure: what a hop of t to server that ended with rc (not CURLE_OK)
// becomes: unreachable, and why (an untrusted certificate, a server of the
// other protocol, a caller's limit run out), or, when the answer had begun,
// a broken answer.
[[noreturn]] void HopFailure(const Transfer& t, const std::string& server, const std::string& why);

// NextHop: after a hop answered status, the URL of the hop that follows it
// (and t's verb and payload made what that hop sends), or nothing when the
// answer is final. Throws CannotReach for a redirect that is not followed:
// too many, not to http(s), from https to http, or off the platform's
// origin with a body.
std::optional<std::string> NextHop(Transfer& t, long status, const std::string& server);

// EncodeBody writes a request body as JSON: texts, keys and their order as
// the serializer of the JSON library writes them, numbers as the program
// prints them everywhere else (86400, 2.5, 0.000001: no exponent). NonFinite:
// the first number in v that JSON cannot hold (an infinity or NaN, which a
// manifest may hold), if there is one.
void EncodeBody(const boost::json::value& v, std::string& out);
std::optional<double> NonFinite(const boost::json::value& v);

// kMaxRedirects: the most hops an exchange follows.
inline constexpr int kMaxRedirects = 10;

// AnswerError: the ApiError of an answer of status outside 2xx: the
// platform's {"error": ...} text, else the body trimmed, else the reason
// phrase; a web page becomes its status and reason phrase ("404 Not Found").
ApiError AnswerError(long status, std::string_view body, const char* contentType,
                     std::string path);

}  // namespace tr::client::detail
