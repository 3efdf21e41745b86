// The API client: the one road from the program to the platform's REST API.
#pragma once

#include <algorithm>
#include <boost/json.hpp>
#include <chrono>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "client/decode.h"

namespace tr::client {

namespace detail {
struct Transfer;  // client/transport.h
class Transport;
class Trust;  // client/exchange.h
}  // namespace detail

// Every access token the platform mints starts with this prefix.
inline constexpr std::string_view kTokenPrefix = "tsr_";

// SendableToken: the token can travel in a header: visible characters,
// blanks and tabs only (no line break, no other control character).
// kUnsendableToken is the error for one that cannot.
bool SendableToken(std::string_view token);
inline constexpr std::string_view kUnsendableToken =
    "the access token holds characters that cannot be sent in a header";

// ApiError is what an answer outside 2xx becomes. Its text is the message
// alone. A web page (an HTML body the platform's API never sends: a wrong
// server, a proxy's error page) is not the message: the message is then the
// status and its reason phrase ("404 Not Found") and WebPage is set.
class ApiError : public tr::Error {
 public:
  ApiError(int status, std::string message)
      : tr::Error(message), Status(status), Message(std::move(message)) {}
  std::shared_ptr<const tr::Error> clone() const override {
    return std::make_shared<ApiError>(*this);
  }
  int Status;
  std::string Message;
  bool WebPage = false;
  std::string Path;  // the request's path from the host on ("/api/v1/projects"); may be empty
};

// DoubledBase: e is, or wraps, a 404 answer to a path that holds the API base
// twice in any letter case ("/api/v1/api/v1/..."): a platform URL given with
// /api/v1 at its end.
bool DoubledBase(const std::exception& e);
// EndsWithBase: the platform URL text ends with the API base ("/api/v1" in any
// letter case, one trailing slash allowed); the program adds the base to every
// request.
bool EndsWithBase(std::string_view server);

// WrongScheme is the failure of an exchange that reached a server speaking
// the other protocol: https:// to a plain HTTP port (ExpectsTls false) or
// http:// to a TLS port (ExpectsTls true). The client throws it wrapped in
// "cannot reach %s: "; its text is the HTTP stack's, as for any other
// unreachable platform.
class WrongScheme : public tr::Error {
 public:
  WrongScheme(std::string message, bool expectsTls)
      : tr::Error(std::move(message)), ExpectsTls(expectsTls) {}
  std::shared_ptr<const tr::Error> clone() const override {
    return std::make_shared<WrongScheme>(*this);
  }
  bool ExpectsTls;
};

// Unauthorized: e is, or wraps at any depth, an ApiError with status 401.
bool Unauthorized(const std::exception& e);

// Unreachable is the failure of an exchange that got no whole answer from
// the platform. Its text is "cannot reach %s: " and the reason (the HTTP
// stack's, or why a redirect is not followed), the reason being its cause;
// or, when the connection broke while the answer was being read, the HTTP
// stack's reason alone. Transient: trying the same request again may well
// succeed, as the connection could not be made, broke or timed out; not so
// for a certificate that did not verify, a server of the other protocol, a
// redirect not followed, or a limit the caller set (OutOfTime).
class Unreachable : public tr::Error {
 public:
  Unreachable(std::string message, std::shared_ptr<const tr::Error> cause, bool transient)
      : tr::Error(std::move(message), std::move(cause)), Transient(transient) {}
  std::shared_ptr<const tr::Error> clone() const override {
    return std::make_shared<Unreachable>(*this);
  }
  bool Transient;
};

// Retryable: e is a failure after which a read may be sent again: a
// Transient Unreachable, or an answer of 502, 503 or 504 (a gateway, or a
// platform that is busy or starting). The client itself sends nothing
// twice; a write is never tried again.
bool Retryable(const std::exception& e);

// UntrustedCertificate is the failure of a TLS exchange whose peer
// certificate did not verify against the trusted authorities. The client
// throws it wrapped in "cannot reach %s: ", so Find<UntrustedCertificate>
// tells it apart from other unreachable platforms.
class UntrustedCertificate : public tr::Error {
 public:
  using tr::Error::Error;
  std::shared_ptr<const tr::Error> clone() const override {
    return std::make_shared<UntrustedCertificate>(*this);
  }
};

// OutOfTime is the failure of an exchange cut short by a limit the caller set
// (LimitTo, Client::Limit), not by the client's own request time-out. It is
// thrown wrapped in "cannot reach %s: " when no answer had begun, as it is
// (its text is the HTTP stack's "Timeout was reached") when the body was
// being read; Find<OutOfTime> tells it from other failures.
class OutOfTime : public tr::Error {
 public:
  using tr::Error::Error;
  std::shared_ptr<const tr::Error> clone() const override {
    return std::make_shared<OutOfTime>(*this);
  }
};

// The longest one exchange may take, from connecting to the last byte of the
// answer, redirects included, unless a limit ends it sooner.
inline constexpr std::chrono::milliseconds kRequestTimeout{60'000};

// The largest certificate authority file read.
inline constexpr size_t kMaxAuthorityFile = 4 << 20;

// Segment makes a text from a record (an identifier, a name) safe to place in
// a request path as exactly one path segment: every byte but letters, digits
// and "-._~" is percent-encoded, and "." and ".." become "%2E" and "%2E%2E",
// so no answer can steer a request to another resource or cut its path with
// "?" or "#". Every path built from such texts goes through it.
std::string Segment(std::string_view text);

// The connection settings: where and as whom a client connects. A run makes
// them from its flags, then the environment, then the selected context
// (cmd::App::settings); configure checks the ones it is about to store. Each
// has a row in config::Settings(): its key, flag and variable.
struct Connection {
  std::string server, token;
  std::string project, tenant;  // the defaults of commands that need one
  bool insecure = false;        // skip TLS verification
  // A PEM file of certificate authorities that HTTPS exchanges trust in
  // addition to the system's; empty for none.
  std::string certificateAuthority{};

  bool operator==(const Connection&) const = default;
};

class Client {
 public:
  // New checks the platform URL and builds a client; throws tr::Error with the
  // messages of the URL checks. The certificate authority file, when named,
  // is read here, once, and a file that cannot be read or holds no PEM
  // certificate is refused with a message naming it.
  static std::unique_ptr<Client> New(const Connection& settings);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  const std::string& Server() const { return server_; }
  const std::string& Token() const { return token_; }
  const std::string& Project() const { return project_; }
  const std::string& Tenant() const { return tenant_; }

  // LimitTo: no exchange of this client runs past deadline; one that would is
  // cut short and fails with OutOfTime (see there). Without it each exchange
  // has kRequestTimeout. For answers that must come at once (shell
  // completion); a deadline already passed fails the next exchange at once.
  void LimitTo(std::chrono::steady_clock::time_point deadline) { limit_ = deadline; }

  // Limit holds the client to deadline while it lives, as LimitTo does (an
  // earlier limit already set stays when it is the nearer one), and puts back
  // the limit from before when it ends. A wait holds each of its requests to
  // the time it has left this way.
  class Limit {
   public:
    Limit(Client& c, std::chrono::steady_clock::time_point deadline)
        : client_(c), before_(c.limit_) {
      c.limit_ = std::min(before_, deadline);
    }
    ~Limit() { client_.limit_ = before_; }
    Limit(const Limit&) = delete;
    Limit& operator=(const Limit&) = delete;

   private:
    Client& client_;
    std::chrono::steady_clock::time_point before_;
  };

  // TraceTo: from now on every request of this client (each hop of a
  // redirect) writes one line to trace when it ends: method, path (the full
  // URL, credentials removed, when a redirect left the platform), status,
  // duration and answer size ("GET /api/v1/projects 200 12ms 1.2KiB"), or
  // "failed", the duration and the HTTP stack's reason when no answer came.
  // With bodies on, the request body ("  > ") and the answer body ("  < ")
  // follow on lines of their own, secret material masked (client/secrets.h)
  // and the access token masked wherever it shows; an answer that is no
  // JSON shows as its size and why it does not decode, never its bytes. The
  // Authorization header is never written. Null turns the trace off.
  void TraceTo(std::ostream* trace, bool bodies) {
    trace_ = trace;
    traceBodies_ = bodies;
  }

  // TimeOutAfter sets the time-out of one exchange in place of
  // kRequestTimeout; a limit (LimitTo, Limit) still cuts it shorter, and
  // running into it still reads as an unreachable platform. timeout must be
  // longer than zero (the caller refuses other values).
  void TimeOutAfter(std::chrono::milliseconds timeout) { timeout_ = timeout; }

  // URL: the absolute URL of path under the API base (server + "/api/v1").
  std::string URL(std::string_view path) const;

  // Do sends one exchange. body may be null (no body). Returns the decoded
  // answer, or a null value when the answer body is empty. Throws ApiError
  // for a status outside 2xx, tr::Error for everything else; an answer that
  // is not JSON fails with "invalid JSON in the answer of METHOD PATH at line
  // L, column C: reason", and one longer than kMaxBody with "the answer of
  // METHOD PATH is larger than 8 MiB" (PATH is the URL's path from /api/v1).
  // A body is sent as compact JSON whose numbers have no exponent (86400,
  // not 8.64E4).
  //
  // While an InterruptGuard (base/interrupt.h) has caught Ctrl-C, a transfer
  // stops within a tenth of a second, wherever it is (connecting, waiting
  // for the answer, reading it), and the call throws tr::Interrupted
  // "interrupted"; a caller that waits says more in its place.
  //
  // The method is sent as given, GET and HEAD without a body: one given a
  // body fails with "a GET request carries no body" and sends nothing.
  // Redirects are followed within the platform's own origin, and beyond it
  // without the token; never from https to http, and never to another
  // origin with the body (307, 308): that fails as unreachable, naming the
  // origin the redirect pointed to.
  boost::json::value Do(std::string_view method, std::string_view path,
                        const boost::json::value* body);
  // Do with the body given as JSON text, which is sent as it is: the digits
  // of its numbers as written (api -F).
  boost::json::value Do(std::string_view method, std::string_view path, const std::string& json);
  // Send is Do for a caller that reads nothing from the answer: the status is
  // checked, the body of a 2xx answer is not decoded at all, so whatever text
  // it holds cannot fail the call.
  void Send(std::string_view method, std::string_view path, const boost::json::value* body);

  boost::json::value Get(std::string_view path) { return Do("GET", path, nullptr); }
  // Post and Put answer with the record written: a JSON object, or null when
  // the answer is empty (or null). Any other JSON value is the decoder's error
  // "json: cannot unmarshal <kind> into a record".
  boost::json::value Post(std::string_view path, const boost::json::value& body) {
    return record("POST", path, body);
  }
  boost::json::value Put(std::string_view path, const boost::json::value& body) {
    return record("PUT", path, body);
  }
  void Delete(std::string_view path, const boost::json::value* body = nullptr) {
    Send("DELETE", path, body);
  }

  // SendAhead: a GET of path is wanted soon. It is under way from now on,
  // together with the next request the client sends (so over a network it
  // costs no round trip of its own), and its answer is kept for the next Get
  // (Do "GET" without a body, GetList, GetObject) of the same path, which
  // takes it (waiting for it if it has not come yet) instead of sending
  // again, and returns or throws exactly what a GET sent then with that
  // answer would: an error of the answer shows only there, and its trace
  // line is written there, so reads sent ahead are read, fail and trace in
  // the run's own order. They run on the one pool of connections (one more
  // connection for each that is under way at once), in this one thread, and
  // reach the platform in no set order. A path already sent ahead is not
  // sent again. A write (any method but GET and HEAD) drops every GET sent
  // ahead and not yet taken: read before the write, it need not show it.
  // One never taken is dropped with the client. The GET runs under the
  // time-out and limit in force when SendAhead was called. Nothing is
  // thrown: a GET that cannot be sent is not, and the later Get fails as it
  // would have anyway.
  void SendAhead(std::string_view path);

  // GetList: GET decoded as a list of records; an empty answer is an empty list.
  // Throws the decoder's error when the answer is not a JSON array of objects.
  boost::json::array GetList(std::string_view path);
  // Listing: the records of GetList, decoded into an arena they go with
  // (client/decode.h, Arena): freed all at once, never record by record. A
  // record copied into other storage outlives it; one moved or copied in
  // its own storage must not. (An answer sent ahead, or one decoded again
  // whole, comes in storage of its own, and the arena is empty.)
  struct Listing {
    Arena arena;
    boost::json::array records;
  };
  Listing GetListing(std::string_view path);
  // GetObject: GET decoded as an object; an empty answer is an empty object.
  boost::json::object GetObject(std::string_view path);

  // Largest answer body read; the rest is left unread, and an answer that is
  // read (Do) fails.
  static constexpr size_t kMaxBody = 8 * 1024 * 1024;

 private:
  Client() = default;
  // exchange sends one request and returns the body of its 2xx answer, and
  // with decode on, the decoder that read it as it arrived.
  struct Received;
  // apiPath: the path of URL(path) after the server, "/api/v1/...".
  std::string apiPath(std::string_view path) const;
  // record: Do with a body, whose answer must be an object (or empty).
  boost::json::value record(std::string_view method, std::string_view path,
                            const boost::json::value& body);
  // With json, the body is that text instead (body is then null). With
  // owned, a 2xx answer is decoded into an Arena (Listing).
  Received exchange(std::string_view method, std::string_view path, const boost::json::value* body,
                    bool decode, const std::string* json = nullptr, bool owned = false);
  // decoded: the value of a received answer, as Do gives it; arena receives
  // the arena of a decoder that had one.
  boost::json::value decoded(std::string_view method, std::string_view path, Received& r,
                             Arena* arena = nullptr);
  // listOf: a decoded answer as a list of records, as GetList gives it.
  static boost::json::array listOf(boost::json::value v);
  // prepare checks and encodes a request (one exchange, from its request to
  // its last hop); launch starts its next hop; finish waits for it hop by
  // hop (redirects) and gives its answer or throws its failure.
  std::unique_ptr<detail::Transfer> prepare(std::string_view method, std::string_view path,
                                            const boost::json::value* body, bool decode,
                                            const std::string* json = nullptr,
                                            bool owned = false);
  void launch(detail::Transfer& t);
  Received finish(detail::Transfer& t);
  std::string server_, token_, project_, tenant_;
  std::chrono::steady_clock::time_point limit_ = std::chrono::steady_clock::time_point::max();
  std::chrono::milliseconds timeout_ = kRequestTimeout;
  std::ostream* trace_ = nullptr;
  bool traceBodies_ = false;
  std::unique_ptr<detail::Transport> transport_;
  std::unique_ptr<detail::Trust> trust_;
};

}  // namespace tr::client
