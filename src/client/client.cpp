// The API client on top of libcurl. One multi handle lives as long as the
// client and runs every transfer, so every exchange of a run can reuse the
// open connections, and GETs sent ahead run alongside the exchange under way
// in this one thread. Redirects
// are followed here rather than inside curl: that keeps the rule of who gets
// the bearer token (only the platform's own scheme, host and port) in one
// place, and lets a failure after a redirect still read as "no answer".
#include "client/client.h"

#include <curl/curl.h>
#include <dirent.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <ostream>
#include <vector>

#include "base/files.h"
#include "base/interrupt.h"
#include "base/pages.h"
#include "base/strings.h"
#include "client/decode.h"
#include "client/secrets.h"
#include "render/render.h"

namespace tr::client {

namespace {

constexpr std::string_view kNoServer =
    "a platform URL is required; run tessarune-cli configure --server <url> --token <token>";
constexpr std::string_view kNoToken =
    "no access token configured; run tessarune-cli configure --server <url> --token <token>";
constexpr std::string_view kNoExtras =
    "the platform URL must not carry credentials, a query, or a fragment";

// The longest a transfer goes on without a look at the Ctrl-C flag.
constexpr int kInterruptPollMs = 100;
// How long a request is under way, unanswered, before a GET sent ahead
// behind it leaves (Client::SendAhead).
constexpr std::chrono::milliseconds kAheadStagger{5};
constexpr int kMaxRedirects = 10;

// globalInit starts the HTTP stack once a process. tls: the platform is
// reached over https; otherwise the TLS library, which the HTTP stack starts
// too, is kept from reading its configuration file.
void globalInit(bool tls) {
  static std::once_flag once;
  std::call_once(once, [tls] {
    if (!tls) OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr);
    CURLcode rc = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (rc != CURLE_OK) {
      throw tr::Error(std::string("cannot start the HTTP stack: ") + curl_easy_strerror(rc));
    }
  });
}

std::string_view reasonPhrase(int status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Request Entity Too Large";
    case 414: return "Request URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Requested Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return "";
  }
}

}  // namespace

// Named rather than anonymous: Client::Transfer holds them.
namespace detail {
// A parsed URL, freed on every path out.
class ParsedURL {
 public:
  ParsedURL() : u_(curl_url()) {
    if (!u_) throw tr::Error("out of memory");
  }
  ~ParsedURL() { curl_url_cleanup(u_); }
  ParsedURL(const ParsedURL&) = delete;
  ParsedURL& operator=(const ParsedURL&) = delete;

  // Set parses text; paths are kept as written (no dot-segment removal) and
  // blanks in them are percent-encoded.
  CURLUcode Set(const std::string& text) {
    return curl_url_set(u_, CURLUPART_URL, text.c_str(), CURLU_URLENCODE | CURLU_PATH_AS_IS);
  }
  std::string Get(CURLUPart part, unsigned flags = 0) const {
    char* out = nullptr;
    if (curl_url_get(u_, part, &out, flags) != CURLUE_OK || !out) return "";
    std::string s(out);
    curl_free(out);
    return s;
  }

 private:
  CURLU* u_;
};

}  // namespace detail

namespace {

using detail::ParsedURL;

// Scheme, host and port of a URL: the unit the bearer token is bound to.
std::string originOf(const ParsedURL& u) {
  return ToLowerASCII(u.Get(CURLUPART_SCHEME)) + "://" + ToLowerASCII(u.Get(CURLUPART_HOST)) +
         ":" + u.Get(CURLUPART_PORT, CURLU_DEFAULT_PORT);
}

bool httpScheme(std::string_view scheme) {
  std::string s = ToLowerASCII(scheme);
  return s == "http" || s == "https";
}

// cannotReach: the failure of an exchange with server that got no answer,
// for the reason why.
Unreachable cannotReach(const std::string& server, const tr::Error& why, bool transient) {
  return Unreachable("cannot reach " + server + ": " + why.message(), why.clone(), transient);
}

// refusedRedirect: why a redirect from here to next is not followed, or
// empty when it is. A request that left TLS would travel in clear, and a
// body (which 307 and 308 repeat) may hold a password or a secret value
// meant for the platform alone: neither goes anywhere but where it was
// meant to, whatever the platform's answer says.
std::string refusedRedirect(const ParsedURL& here, const ParsedURL& next, const std::string& home,
                            bool withBody) {
  const std::string target = originOf(next);
  if (ToLowerASCII(here.Get(CURLUPART_SCHEME)) == "https" &&
      ToLowerASCII(next.Get(CURLUPART_SCHEME)) == "http") {
    return "redirect to " + target + " refused: it leaves https for http";
  }
  if (withBody && target != home) {
    return "redirect to " + target +
           " refused: the request body is sent to the platform's own origin only";
  }
  return "";
}


std::string kindName(const boost::json::value& v) {
  switch (v.kind()) {
    case boost::json::kind::object: return "object";
    case boost::json::kind::array: return "array";
    case boost::json::kind::string: return "string";
    case boost::json::kind::bool_: return "bool";
    case boost::json::kind::null: return "null";
    default: return "number";
  }
}

// webPage: the body of a failed answer is a web page rather than an API
// error: it was announced as HTML, or it opens as an HTML document does.
bool webPage(const char* contentType, std::string_view body) {
  const std::string type = ToLowerASCII(TrimSpace(contentType ? contentType : ""));
  if (StartsWith(type, "text/html") || StartsWith(type, "application/xhtml+xml")) return true;
  const std::string head = ToLowerASCII(TrimSpace(body).substr(0, 64));
  return StartsWith(head, "<!doctype html") || StartsWith(head, "<html");
}

// schemeMismatch: whether a failed perform of url reads as the server
// speaking the other protocol; the answer is whether it expects TLS. TLS
// against a plain HTTP port fails the handshake on the first bytes that come
// back; plain HTTP against a TLS port gets nothing, or bytes that are no
// HTTP (the TLS alert), in reply.
std::optional<bool> schemeMismatch(CURLcode rc, const std::string& url, std::string_view why) {
  ParsedURL u;
  if (u.Set(url) != CURLUE_OK) return std::nullopt;
  const std::string scheme = ToLowerASCII(u.Get(CURLUPART_SCHEME));
  const std::string text = ToLowerASCII(why);
  if (scheme == "https" && rc == CURLE_SSL_CONNECT_ERROR &&
      (text.find("wrong version number") != std::string::npos ||
       text.find("packet length too long") != std::string::npos)) {
    return false;
  }
  if (scheme == "http" &&
      (rc == CURLE_GOT_NOTHING ||
       (rc == CURLE_UNSUPPORTED_PROTOCOL && text.find("http/0.9") != std::string::npos))) {
    return true;
  }
  return std::nullopt;
}

}  // namespace

// Named rather than anonymous: Client::Transfer holds them.
namespace detail {
// What one perform of the easy handle collected.
// The body of an answer: a large one fills huge pages (base/pages.h).
using Body = std::basic_string<char, std::char_traits<char>, LargeAllocator<char>>;

struct Answer {
  Body body;
  // Decodes a 2xx body while it arrives, when the caller reads the answer.
  bool decode = false;
  std::unique_ptr<StreamDecoder> decoder;
  // With list.paths, a 2xx body is read as a list.
  ListRead list;
  size_t announced = 0;  // the length the headers announce (0: none)
  std::unique_ptr<ListDecoder> lister;
  bool truncated = false;  // the body reached kMaxBody and the rest was left unread
  bool requested = false;  // the request is on its way (its connection was made)
  std::chrono::steady_clock::time_point requestedAt;
  bool answered = false;   // the final (non-1xx) header block arrived
  int lineStatus = 0;      // status of the header block being read
};

}  // namespace detail

namespace {

using detail::Body;
using detail::Answer;

size_t onBody(char* data, size_t size, size_t count, void* user) {
  auto* a = static_cast<Answer*>(user);
  size_t len = size * count;
  size_t room = Client::kMaxBody - a->body.size();
  if (len <= room) {
    a->body.append(data, len);
    if (a->decoder) a->decoder->feed(std::string_view(data, len));
    if (a->lister) a->lister->feed(std::string_view(data, len));
    return len;
  }
  a->body.append(data, room);
  if (a->decoder) a->decoder->feed(std::string_view(data, room));
  if (a->lister) a->lister->feed(std::string_view(data, room));
  a->truncated = true;
  return 0;  // stops the transfer; the body so far is the answer
}

int onRequest(void* user, char*, char*, int, int) {
  auto* a = static_cast<Answer*>(user);
  a->requested = true;
  a->requestedAt = std::chrono::steady_clock::now();
  return CURL_PREREQFUNC_OK;
}

size_t onHeader(char* data, size_t size, size_t count, void* user) {
  auto* a = static_cast<Answer*>(user);
  size_t len = size * count;
  std::string_view line(data, len);
  if (StartsWith(line, "HTTP/")) {
    a->lineStatus = 0;
    a->announced = 0;
    auto sp = line.find(' ');
    if (sp != std::string_view::npos) {
      for (size_t i = sp + 1; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i) {
        a->lineStatus = a->lineStatus * 10 + (line[i] - '0');
      }
    }
  } else if (TrimSpace(line).empty() && a->lineStatus >= 200) {
    a->answered = true;
    if (a->decode && a->lineStatus <= 299) {
      if (const detail::ListRead& list = a->list; list.paths) {
        if (list.sized) {
          try {
            (*list.sized)(a->announced);
          } catch (...) {
            // A hint: nothing may leave a callback of the HTTP stack.
          }
        }
        a->lister = list.tape ? std::make_unique<ListDecoder>(*list.tape)
                              : std::make_unique<ListDecoder>(*list.paths,
                                                              list.each ? *list.each : nullptr);
      } else {
        a->decoder = std::make_unique<StreamDecoder>(a->body.capacity());
      }
    }
  } else if (line.size() > 15 && ToLowerASCII(line.substr(0, 15)) == "content-length:") {
    // The body arrives into one buffer of its announced size (up to the cap)
    // instead of growing through copies.
    size_t announced = 0;
    std::string_view digits = TrimSpace(line.substr(15));
    for (char c : digits) {
      if (c < '0' || c > '9' || announced > Client::kMaxBody) break;
      announced = announced * 10 + static_cast<size_t>(c - '0');
    }
    a->announced = std::min(announced, Client::kMaxBody);
    if (a->body.empty()) a->body.reserve(a->announced);
  }
  return len;
}

}  // namespace

// Named rather than anonymous: Client::Transport holds certificates.
namespace detail {
struct CertFree {
  void operator()(X509* x) const { X509_free(x); }
};
using Cert = std::unique_ptr<X509, CertFree>;
}  // namespace detail

namespace {

using detail::Cert;

// readAuthorities reads the PEM certificates of a certificate authority file.
// Text around the PEM blocks (comments, the human-readable dumps some tools
// write) is skipped; a file without one certificate is refused.
std::vector<Cert> readAuthorities(const std::string& path) {
  std::string pem;
  try {
    pem = ReadWholeFile(path, kMaxAuthorityFile);
  } catch (const tr::Error& e) {
    throw tr::Wrap("certificate authority: ", e);
  }
  std::vector<Cert> certs;
  ERR_clear_error();
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (!bio) throw tr::Error("out of memory");
  while (X509* x = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) certs.emplace_back(x);
  BIO_free(bio);
  // The loop ends on the end of the text (or on a block that does not parse,
  // which leaves fewer certificates than the file claims to hold).
  const bool broken = ERR_GET_REASON(ERR_peek_last_error()) != PEM_R_NO_START_LINE;
  ERR_clear_error();
  if (certs.empty() || broken) {
    throw tr::Error("certificate authority: " + path +
                    (certs.empty() ? " holds no PEM certificate"
                                   : " holds a PEM block that is not a certificate"));
  }
  return certs;
}

// addAuthorities is the TLS context hook: the file's authorities join the
// ones the TLS library loaded from the system.
CURLcode addAuthorities(CURL*, void* sslContext, void* user) {
  const auto* certs = static_cast<const std::vector<Cert>*>(user);
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(sslContext));
  for (const Cert& c : *certs) X509_STORE_add_cert(store, c.get());
  ERR_clear_error();  // "already in the store" is no failure
  return CURLE_OK;
}

// systemAuthorityDirectory: the directory of the system's certificate
// authorities the HTTP stack was built to trust (its default CA path), when
// it holds them under their subject hashes ("5a4d6896.0"), as the TLS library
// looks them up; else null, and the build's defaults (the bundle file) stay.
// Through the directory, verifying a chain reads only the files of the
// authorities it names, when it names them.
const char* systemAuthorityDirectory() {
  static const std::string dir = [] {
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    if (!info || !info->capath) return std::string();
    DIR* d = opendir(info->capath);
    if (!d) return std::string();
    bool hashed = false;
    while (const dirent* e = readdir(d)) {
      std::string_view name(e->d_name);
      hashed = name.size() >= 10 && name[8] == '.' &&
               name.find_first_not_of("0123456789abcdef") == 8 &&
               name.find_first_not_of("0123456789", 9) == std::string_view::npos;
      if (hashed) break;
    }
    closedir(d);
    return hashed ? std::string(info->capath) : std::string();
  }();
  return dir.empty() ? nullptr : dir.c_str();
}

}  // namespace

// Named rather than anonymous: Client::Transfer holds them.
namespace detail {
struct HeaderList {
  curl_slist* list = nullptr;
  ~HeaderList() { curl_slist_free_all(list); }
  void Add(const std::string& h) {
    curl_slist* next = curl_slist_append(list, h.c_str());
    if (!next) throw tr::Error("out of memory");
    list = next;
  }
  void Clear() {
    curl_slist_free_all(list);
    list = nullptr;
  }
};

}  // namespace detail

namespace {

using detail::HeaderList;

// nonFinite: the first number in v that JSON cannot hold (an infinity or
// NaN, which a manifest may hold), if there is one.
std::optional<double> nonFinite(const boost::json::value& v) {
  switch (v.kind()) {
    case boost::json::kind::double_:
      if (!std::isfinite(v.get_double())) return v.get_double();
      return std::nullopt;
    case boost::json::kind::array:
      for (const auto& e : v.get_array())
        if (auto bad = nonFinite(e)) return bad;
      return std::nullopt;
    case boost::json::kind::object:
      for (const auto& kv : v.get_object())
        if (auto bad = nonFinite(kv.value())) return bad;
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

// encodeBody writes a request body as JSON: texts, keys and their order as
// the serializer of the JSON library writes them, numbers as the program
// prints them everywhere else (86400, 2.5, 0.000001: no exponent).
void encodeBody(const boost::json::value& v, std::string& out) {
  switch (v.kind()) {
    case boost::json::kind::double_:
      out += render::Number(v.get_double());
      return;
    case boost::json::kind::array: {
      out += '[';
      bool first = true;
      for (const auto& e : v.get_array()) {
        if (!first) out += ',';
        first = false;
        encodeBody(e, out);
      }
      out += ']';
      return;
    }
    case boost::json::kind::object: {
      out += '{';
      bool first = true;
      for (const auto& kv : v.get_object()) {
        if (!first) out += ',';
        first = false;
        out += boost::json::serialize(boost::json::string_view(kv.key()));
        out += ':';
        encodeBody(kv.value(), out);
      }
      out += '}';
      return;
    }
    default:
      out += boost::json::serialize(v);
      return;
  }
}

// traceSize: a byte count as the trace shows it: 512B, 1.2KiB, 3.0MiB.
std::string traceSize(size_t bytes) {
  if (bytes < 1024) return std::to_string(bytes) + "B";
  char buf[32];
  const double kib = static_cast<double>(bytes) / 1024.0;
  if (kib < 1024.0) {
    std::snprintf(buf, sizeof buf, "%.1fKiB", kib);
  } else {
    std::snprintf(buf, sizeof buf, "%.1fMiB", kib / 1024.0);
  }
  return buf;
}

// tracedBody: a body as the trace shows it: JSON compact with its secret
// material masked, control characters as escapes, the token masked wherever
// it shows; a request body (sent) that holds no secret material as it was
// sent, so that numbers show the digits sent (api -F). A body that does not
// decode (an error page, an answer cut short or with bytes after its value)
// may hold anything, a secret in a form the masks do not know among it: it
// shows as its size and the reason alone.
std::string tracedBody(std::string_view text, const std::string& token, bool sent) {
  std::string shown;
  try {
    // The JSON text escapes C0 controls but not C1 ones (U+009B): Visible
    // keeps them from reaching the terminal.
    const boost::json::value decoded = DecodeJSON(text);
    const boost::json::value masked = MaskDeep(decoded);
    if (sent && masked == decoded) {
      shown = text;
    } else {
      encodeBody(masked, shown);
    }
  } catch (const tr::Error& e) {
    return "(" + traceSize(text.size()) + " not shown, not JSON: " + render::Visible(e.what()) +
           ")";
  }
  return ReplaceAll(render::Visible(shown), token, kMask);
}

}  // namespace

// One exchange under way: what was asked, the hop being sent, and what came
// back. It lives at one address from its first hop to its end (the easy
// handle's callbacks write into answer); its destructor takes the handle out
// of the multi handle, which drops a transfer still running.
struct Client::Transfer {
  explicit Transfer(Transport& t) : transport(t) {}
  ~Transfer();
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  Transport& transport;
  // The request. The body each hop sends: a redirect that repeats the
  // request as a GET drops it.
  std::optional<std::string> payload;
  bool decode = false;
  detail::ListRead list;  // how a list answer is read (Answer)
  ParsedURL target;
  std::string url, home, verb;
  std::chrono::steady_clock::time_point deadline;
  bool limited = false;  // the deadline is a caller's limit, not the own time-out
  // The hop under way.
  CURL* easy = nullptr;
  bool ownEasy = false;  // easy is this transfer's own, freed with it
  enum class State {
    Idle,     // not started (or its start failed)
    Waiting,  // sent ahead, to start in its turn (Transport::deferred)
    Running,  // in the multi handle
    Ended,    // the hop ended, as rc says
  } state = State::Idle;
  CURLcode rc = CURLE_OK;
  int hop = 0;
  HeaderList headers;
  ParsedURL here;
  Answer answer;
  std::chrono::steady_clock::time_point start, end;
  char errbuf[CURL_ERROR_SIZE] = {};
};

struct Client::Transport {
  CURL* easy = nullptr;  // the handle of the exchanges made one at a time
  // Runs every transfer, so that several may be under way at once on one
  // pool of connections and the wait for the network can be cut short by
  // Ctrl-C; made on the first exchange.
  CURLM* multi = nullptr;
  std::vector<detail::Cert> authorities;  // trusted besides the system's
  // The transfers in the multi handle, by their easy handle.
  std::map<CURL*, Transfer*> live;
  // GETs sent ahead (Client::SendAhead) by their path, until taken.
  std::map<std::string, std::unique_ptr<Transfer>, std::less<>> ahead;
  // Those waiting for their turn, in the order sent ahead. Each starts once
  // the request started before it (pacer) has been answered, or has been
  // under way kAheadStagger: a platform that answers at once sees the reads
  // one after the other in the program's order, as if sent one by one; over
  // a network whose round trip is longer they overlap, still leaving in
  // that order.
  std::deque<Transfer*> deferred;
  Transfer* pacer = nullptr;
  std::function<void(Transfer&)> start;  // starts a hop (Client::launch)

  ~Transport() {
    dropAhead();  // before the handles they run in
    if (easy) curl_easy_cleanup(easy);
    if (multi) curl_multi_cleanup(multi);
  }

  void dropAhead() {
    deferred.clear();
    ahead.clear();
  }

  // attach starts the hop set up on t's easy handle; it runs whenever a
  // transfer is waited for.
  void attach(Transfer& t) {
    if (!multi) multi = curl_multi_init();
    if (!multi) throw tr::Error("cannot start the HTTP stack");
    if (CURLMcode mc = curl_multi_add_handle(multi, t.easy); mc != CURLM_OK) {
      throw tr::Error(std::string("cannot start the HTTP stack: ") + curl_multi_strerror(mc));
    }
    live[t.easy] = &t;
    t.state = Transfer::State::Running;
    t.rc = CURLE_FAILED_INIT;
    pacer = &t;
  }

  // forget takes t out of the multi handle and out of the queue.
  void forget(Transfer& t) {
    if (t.state == Transfer::State::Running) {
      curl_multi_remove_handle(multi, t.easy);
      live.erase(t.easy);
    }
    if (t.state == Transfer::State::Waiting) {
      if (auto it = std::find(deferred.begin(), deferred.end(), &t); it != deferred.end()) {
        deferred.erase(it);
      }
    }
    if (pacer == &t) pacer = nullptr;
  }

  // end: the hop of t ended with rc; its connection goes back to the pool.
  void end(Transfer& t, CURLcode rc) {
    t.end = std::chrono::steady_clock::now();
    forget(t);
    t.rc = rc;
    t.state = Transfer::State::Ended;
  }

  // turnIn: how long until the next transfer of the queue may start (zero:
  // now); none while the request before it has not gone out yet.
  std::optional<std::chrono::milliseconds> turnIn() const {
    using namespace std::chrono;
    if (!pacer || pacer->state != Transfer::State::Running || pacer->answer.answered) {
      return milliseconds(0);
    }
    if (!pacer->answer.requested) return std::nullopt;
    const auto left = kAheadStagger - (steady_clock::now() - pacer->answer.requestedAt);
    return std::max(milliseconds(0), ceil<milliseconds>(left));
  }

  // pump starts the transfers of the queue whose turn has come. Whether it
  // started any.
  bool pump() {
    bool started = false;
    while (!deferred.empty() && turnIn() == std::chrono::milliseconds(0)) {
      Transfer& next = *deferred.front();
      deferred.pop_front();
      next.state = Transfer::State::Idle;
      try {
        start(next);
        started = true;
      } catch (const std::exception&) {
        // Not started: it is started again when it is wanted, and fails there.
      }
    }
    return started;
  }

  // wait runs every transfer under way (and starts those whose turn comes)
  // until the hop of t has ended, which sets how it ended (t.rc), or t is
  // left not started (its start failed). It waits for the network at most
  // kInterruptPollMs at a time and looks at the Ctrl-C flag in between: once
  // it is set, tr::Interrupted("interrupted") is thrown, t still under way.
  // Transfers that end meanwhile keep how they ended until they are waited
  // for.
  void wait(Transfer& t) {
    using State = Transfer::State;
    for (;;) {
      pump();
      if (t.state == State::Ended || t.state == State::Idle) return;
      int running = 0;
      CURLMcode mc = curl_multi_perform(multi, &running);
      int queued = 0;
      while (CURLMsg* m = curl_multi_info_read(multi, &queued)) {
        if (m->msg != CURLMSG_DONE) continue;
        if (auto it = live.find(m->easy_handle); it != live.end()) end(*it->second, m->data.result);
      }
      if (t.state == State::Ended) return;
      if (mc == CURLM_OK && running == 0 && t.state == State::Running) break;
      if (InterruptGuard::Caught()) throw tr::Interrupted("interrupted");
      // A request that went out lets the next one start at once.
      if (mc == CURLM_OK && pump()) continue;
      // A signal ends the wait early (EINTR counts as nothing ready); the
      // next turn of the queue ends it too.
      int pollMs = kInterruptPollMs;
      if (!deferred.empty()) {
        if (auto turn = turnIn()) pollMs = std::min(pollMs, static_cast<int>(turn->count()));
      }
      if (mc == CURLM_OK) mc = curl_multi_poll(multi, nullptr, 0, pollMs, nullptr);
      if (mc != CURLM_OK) break;
    }
    end(t, CURLE_FAILED_INIT);
  }

  // trust sets what a TLS exchange of easy verifies the platform against:
  // nothing when insecure; else the system's authorities, read from its
  // certificate directory where there is one, and the file's besides. An
  // http:// url needs none of it.
  void trust(CURL* easy, bool insecure, std::string_view url) {
    if (!StartsWith(url, "https:")) return;
    if (insecure) {
      curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 0L);
      curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 0L);
      curl_easy_setopt(easy, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
      return;
    }
    if (const char* dir = systemAuthorityDirectory()) {
      // In place of the bundle file, which the TLS library would parse
      // whole before each connection.
      curl_easy_setopt(easy, CURLOPT_CAINFO, nullptr);
      curl_easy_setopt(easy, CURLOPT_CAPATH, dir);
    }
    if (!authorities.empty()) {
      // The hook adds to the store of each new TLS context; a store cached
      // from before would miss the additions.
      curl_easy_setopt(easy, CURLOPT_CA_CACHE_TIMEOUT, 0L);
      curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, &authorities);
      if (curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, addAuthorities) != CURLE_OK) {
        throw tr::Error("this build's TLS library cannot add a certificate authority");
      }
    }
  }

  // The HTTP stack's text for a failed hop: the general error and, when
  // curl said more, its detail.
  static std::string describe(CURLcode rc, const char* errbuf) {
    std::string general = curl_easy_strerror(rc);
    std::string detail(TrimSpace(errbuf));
    if (detail.empty() || detail == general) return general;
    if (detail.find(general) != std::string::npos) return detail;
    return general + ": " + detail;
  }
};

Client::Transfer::~Transfer() {
  transport.forget(*this);
  if (ownEasy) curl_easy_cleanup(easy);
}

std::string Segment(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  const bool dots = !text.empty() && text.find_first_not_of('.') == std::string_view::npos &&
                    text.size() <= 2;
  for (unsigned char ch : text) {
    const bool plain = (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') ||
                       (ch >= '0' && ch <= '9') || ch == '-' || ch == '_' || ch == '~' ||
                       (ch == '.' && !dots);
    if (plain) {
      out += static_cast<char>(ch);
    } else {
      out += '%';
      out += kHex[ch >> 4];
      out += kHex[ch & 0x0F];
    }
  }
  return out;
}

bool Unauthorized(const std::exception& e) {
  if (auto* api = dynamic_cast<const ApiError*>(&e); api && api->Status == 401) return true;
  auto* err = dynamic_cast<const tr::Error*>(&e);
  for (const tr::Error* cur = err ? err->cause().get() : nullptr; cur; cur = cur->cause().get()) {
    if (auto* api = dynamic_cast<const ApiError*>(cur); api && api->Status == 401) return true;
  }
  return false;
}

bool Retryable(const std::exception& e) {
  if (const auto* api = tr::Find<ApiError>(e)) {
    return api->Status == 502 || api->Status == 503 || api->Status == 504;
  }
  const auto* gone = tr::Find<Unreachable>(e);
  return gone && gone->Transient;
}

bool DoubledBase(const std::exception& e) {
  const ApiError* api = tr::Find<ApiError>(e);
  return api && api->Status == 404 &&
         ToLowerASCII(api->Path).find("/api/v1/api/v1") != std::string::npos;
}

bool EndsWithBase(std::string_view server) {
  std::string text = ToLowerASCII(TrimSpace(server));
  if (!text.empty() && text.back() == '/') text.pop_back();
  constexpr std::string_view base = "/api/v1";
  return text.size() >= base.size() && text.compare(text.size() - base.size(), base.size(), base) == 0;
}

bool SendableToken(std::string_view token) {
  for (unsigned char c : token) {
    if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
  }
  return true;
}

Connection Layered(const Connection& over, const Connection& under) {
  Connection c;
  c.server = first({over.server, under.server});
  c.token = first({over.token, under.token});
  c.project = first({over.project, under.project});
  c.tenant = first({over.tenant, under.tenant});
  c.insecure = over.insecure || under.insecure;
  c.certificateAuthority = first({over.certificateAuthority, under.certificateAuthority});
  return c;
}

std::unique_ptr<Client> Client::New(const Connection& settings) {
  const std::string& server = settings.server;
  const std::string& token = settings.token;
  const std::string& project = settings.project;
  const std::string& tenant = settings.tenant;
  const bool insecure = settings.insecure;
  const std::string& authorityFile = settings.certificateAuthority;
  std::string text(TrimSpace(server));
  if (text.empty()) throw tr::Error(std::string(kNoServer));
  // The text is quoted as typed, except for user information, which may hold a secret.
  tr::Error notURL(render::Quote(render::RedactURL(server)) +
                   " is not a platform URL; use http(s)://host[:port]");

  // scheme "://" authority [path]: an authority must be there and not be empty.
  auto colon = text.find(':');
  if (colon == std::string::npos || !httpScheme(std::string_view(text).substr(0, colon)) ||
      text.compare(colon + 1, 2, "//") != 0) {
    throw notURL;
  }
  auto authorityEnd = text.find_first_of("/?#", colon + 3);
  std::string authority = text.substr(
      colon + 3, authorityEnd == std::string::npos ? std::string::npos : authorityEnd - colon - 3);
  ParsedURL parsed;
  if (authority.empty() || parsed.Set(text) != CURLUE_OK || parsed.Get(CURLUPART_HOST).empty()) {
    throw notURL;
  }
  // A "?" or "#" would turn the API path appended later into a query or a
  // fragment, so even an empty query or fragment is refused.
  if (authority.find('@') != std::string::npos ||
      text.find_first_of("?#") != std::string::npos) {
    throw tr::Error(std::string(kNoExtras));
  }

  globalInit(ToLowerASCII(parsed.Get(CURLUPART_SCHEME)) == "https");
  std::unique_ptr<Client> c(new Client());
  c->transport_ = std::make_unique<Transport>();
  c->transport_->start = [client = c.get()](Transfer& t) { client->launch(t); };
  c->transport_->easy = curl_easy_init();
  if (!c->transport_->easy) throw tr::Error("cannot start the HTTP stack");
  if (!TrimSpace(authorityFile).empty()) {
    c->transport_->authorities = readAuthorities(std::string(TrimSpace(authorityFile)));
  }

  if (!text.empty() && text.back() == '/') text.pop_back();
  c->server_ = std::move(text);
  c->token_ = std::string(TrimSpace(token));
  c->project_ = project;
  c->tenant_ = tenant;
  c->insecure_ = insecure;
  return c;
}

Client::~Client() = default;

std::string Client::URL(std::string_view path) const {
  std::string url = server_ + "/api/v1";
  if (path.empty() || path.front() != '/') url += '/';
  url += path;
  return url;
}

struct Client::Received {
  Body body;
  bool truncated = false;  // the answer was longer than kMaxBody
  std::unique_ptr<StreamDecoder> decoder;  // set when decode was asked for
  std::unique_ptr<ListDecoder> lister;     // set when paths were given
};

std::unique_ptr<Client::Transfer> Client::prepare(std::string_view method, std::string_view path,
                                                  const boost::json::value* body, bool decode,
                                                  detail::ListRead list, const std::string* json) {
  if (token_.empty()) throw tr::Error(std::string(kNoToken));
  if (!SendableToken(token_)) throw tr::Error(std::string(kUnsendableToken));
  // The HTTP stack would send a GET with a body as a POST.
  if ((body || json) && (method == "GET" || method == "HEAD")) {
    throw tr::Error("a " + std::string(method) + " request carries no body");
  }
  auto t = std::make_unique<Transfer>(*transport_);
  if (body) {
    if (std::optional<double> bad = nonFinite(*body)) {
      throw tr::Error("cannot encode " + render::Number(*bad) + " as JSON");
    }
    t->payload.emplace();
    encodeBody(*body, *t->payload);
  } else if (json) {
    t->payload = *json;
  }
  t->decode = decode;
  t->list = list;
  std::string url = URL(path);
  if (CURLUcode rc = t->target.Set(url); rc != CURLUE_OK) {
    throw tr::Error("bad request URL " + render::Quote(url) + ": " + curl_url_strerror(rc));
  }
  t->url = t->target.Get(CURLUPART_URL);
  t->home = originOf(t->target);
  t->verb = std::string(method);
  const auto own = std::chrono::steady_clock::now() + timeout_;
  t->deadline = std::min(own, limit_);
  // The limit a caller set is the nearer end: running out of time is theirs.
  t->limited = limit_ < own;
  t->easy = transport_->easy;
  return t;
}

void Client::launch(Transfer& t) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      t.deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0) {
    std::string why = curl_easy_strerror(CURLE_OPERATION_TIMEDOUT);
    if (t.limited) throw cannotReach(server_, OutOfTime(why), false);
    throw cannotReach(server_, tr::Error(why), true);
  }

  // Reset drops the previous exchange's options but keeps open connections.
  CURL* easy = t.easy;
  curl_easy_reset(easy);
  t.errbuf[0] = '\0';
  t.answer = Answer();
  t.answer.decode = t.decode;
  t.answer.list = t.list;

  t.headers.Clear();
  t.here.Set(t.url);
  if (originOf(t.here) == t.home) t.headers.Add("Authorization: Bearer " + token_);
  t.headers.Add("Accept: application/json");
  // An empty value removes the header curl would add on its own.
  t.headers.Add(t.payload ? "Content-Type: application/json" : "Content-Type:");
  t.headers.Add("Expect:");

  curl_easy_setopt(easy, CURLOPT_URL, t.url.c_str());
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, t.errbuf);
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
  curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, t.headers.list);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &t.answer);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &t.answer);
  curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, onRequest);
  curl_easy_setopt(easy, CURLOPT_PREREQDATA, &t.answer);
  transport_->trust(easy, insecure_, t.url);
  if (t.verb == "GET") {
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  } else if (t.verb == "HEAD") {
    curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
  } else {
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, t.verb.c_str());
  }
  if (t.payload) {
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(t.payload->size()));
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, t.payload->data());
  } else if (t.verb == "POST" || t.verb == "PUT") {
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, "");
  }

  t.start = std::chrono::steady_clock::now();
  transport_->attach(t);
}

void Client::traceHop(const Transfer& t, const std::string& head, const std::string& tail) {
  if (!trace_) return;
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(t.end - t.start);
  std::string where = t.here.Get(CURLUPART_PATH);
  if (std::string query = t.here.Get(CURLUPART_QUERY); !query.empty()) where += "?" + query;
  if (originOf(t.here) != t.home) where = render::RedactURL(t.here.Get(CURLUPART_URL));
  *trace_ << render::Visible(t.verb + " " + where + " " + head + " " +
                             std::to_string(took.count()) + "ms" + tail)
          << "\n";
  if (traceBodies_) {
    if (t.payload) *trace_ << "  > " << tracedBody(*t.payload, token_, true) << "\n";
    if (!t.answer.body.empty()) {
      *trace_ << "  < " << tracedBody(t.answer.body, token_, false) << "\n";
    }
  }
  trace_->flush();
}

Client::Received Client::finish(Transfer& t) {
  CURL* easy = t.easy;
  long status = 0;
  for (;; ++t.hop) {
    // The GETs sent ahead go out right behind the hop started here, in the
    // order they were sent ahead; one sent ahead starts in its turn.
    do {
      if (t.state == Transfer::State::Idle) launch(t);
      transport_->wait(t);
    } while (t.state != Transfer::State::Ended);
    t.state = Transfer::State::Idle;  // a further hop starts afresh
    const CURLcode rc = t.rc;
    if (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && t.answer.truncated)) {
      std::string why = Transport::describe(rc, t.errbuf);
      traceHop(t, "failed", ": " + why);
      if (rc == CURLE_PEER_FAILED_VERIFICATION) {
        throw cannotReach(server_, UntrustedCertificate(why), false);
      }
      if (rc == CURLE_OPERATION_TIMEDOUT && t.limited) {
        if (!t.answer.answered) throw cannotReach(server_, OutOfTime(why), false);
        throw OutOfTime(why);
      }
      if (!t.answer.answered) {
        if (auto tls = schemeMismatch(rc, t.url, why)) {
          throw cannotReach(server_, WrongScheme(why, *tls), false);
        }
        throw cannotReach(server_, tr::Error(why), true);
      }
      // The answer began but its body could not be read.
      throw Unreachable(why, nullptr, true);
    }
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    traceHop(t, std::to_string(status),
             " " + traceSize(t.answer.body.size()) + (t.answer.truncated ? " (cut short)" : ""));

    const bool redirect =
        status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
    char* location = nullptr;
    curl_easy_getinfo(easy, CURLINFO_REDIRECT_URL, &location);
    if (!redirect || !location || !*location) break;
    if (t.hop == kMaxRedirects) {
      const std::string why = "stopped after " + std::to_string(kMaxRedirects) + " redirects";
      throw cannotReach(server_, tr::Error(why), false);
    }
    std::string next(location);
    ParsedURL nextURL;
    if (nextURL.Set(next) != CURLUE_OK || !httpScheme(nextURL.Get(CURLUPART_SCHEME))) {
      const std::string why = "redirect to " + render::Quote(next) + " is not an http or https URL";
      throw cannotReach(server_, tr::Error(why), false);
    }
    // As browsers do: 301, 302 and 303 repeat the request as a GET without a
    // body; 307 and 308 repeat it as it was.
    if ((status == 301 || status == 302 || status == 303) && t.verb != "GET" && t.verb != "HEAD") {
      t.verb = "GET";
      t.payload.reset();
    }
    if (std::string why = refusedRedirect(t.here, nextURL, t.home, t.payload.has_value());
        !why.empty()) {
      throw cannotReach(server_, tr::Error(why), false);
    }
    t.url = nextURL.Get(CURLUPART_URL);
  }

  if (status < 200 || status > 299) {
    std::string message(TrimSpace(t.answer.body));
    bool apiMessage = false;  // the platform's own {"error": ...}
    boost::json::value decoded;
    try {
      decoded = DecodeJSON(t.answer.body);
    } catch (const tr::Error&) {
      // Not JSON: the body text is the message.
    }
    if (decoded.is_object()) {
      const boost::json::value* e = decoded.as_object().if_contains("error");
      // Taken whole: a NUL inside the text must not cut it short.
      if (e && e->is_string() && !e->as_string().empty()) {
        message = std::string(e->as_string());
        apiMessage = true;
      }
    }
    // A page meant for a browser says nothing a terminal can show in a line.
    char* contentType = nullptr;
    curl_easy_getinfo(easy, CURLINFO_CONTENT_TYPE, &contentType);
    const bool page = !apiMessage && !message.empty() && webPage(contentType, t.answer.body);
    const std::string_view reason = reasonPhrase(static_cast<int>(status));
    if (page) message = reason.empty() ? "" : std::to_string(status) + " " + std::string(reason);
    if (message.empty() && !page) message = reason;
    if (message.empty()) message = "status " + std::to_string(status);
    ApiError failure(static_cast<int>(status), message);
    failure.WebPage = page;
    failure.Path = t.target.Get(CURLUPART_PATH);
    throw failure;
  }

  return Received{std::move(t.answer.body), t.answer.truncated, std::move(t.answer.decoder),
                  std::move(t.answer.lister)};
}

Client::Received Client::exchange(std::string_view method, std::string_view path,
                                  const boost::json::value* body, bool decode,
                                  detail::ListRead list, const std::string* json) {
  if (method == "GET" && !body && !json && decode) {
    // A read sent ahead was decoded whole: a caller that gave paths reads
    // that answer as it reads any the quick road does not take.
    if (auto sent = transport_->ahead.find(path); sent != transport_->ahead.end()) {
      std::unique_ptr<Transfer> t = std::move(sent->second);
      transport_->ahead.erase(sent);
      return finish(*t);
    }
  } else if (method != "GET" && method != "HEAD") {
    // An answer read before a write need not show it.
    transport_->dropAhead();
  }
  std::unique_ptr<Transfer> t = prepare(method, path, body, decode, list, json);
  return finish(*t);
}

void Client::SendAhead(std::string_view path) {
  if (transport_->ahead.count(path)) return;
  try {
    std::unique_ptr<Transfer> t = prepare("GET", path, nullptr, true);
    t->easy = curl_easy_init();
    if (!t->easy) return;
    t->ownEasy = true;
    t->state = Transfer::State::Waiting;
    transport_->deferred.push_back(t.get());
    transport_->ahead.emplace(std::string(path), std::move(t));
  } catch (const std::exception&) {
    // The GET made when the answer is wanted fails as the sequential one would.
  }
}

boost::json::value Client::Do(std::string_view method, std::string_view path,
                              const boost::json::value* body) {
  Received r = exchange(method, path, body, true);
  return decoded(method, path, r);
}

boost::json::value Client::Do(std::string_view method, std::string_view path,
                              const std::string& json) {
  Received r = exchange(method, path, nullptr, true, {}, &json);
  return decoded(method, path, r);
}

boost::json::value Client::decoded(std::string_view method, std::string_view path, Received& r) {
  if (r.truncated) {
    throw tr::Error("the answer of " + std::string(method) + " " + render::Visible(apiPath(path)) +
                    " is larger than " + std::to_string(kMaxBody >> 20) + " MiB");
  }
  if (r.body.empty()) return nullptr;
  try {
    // Returned as decoded: assigned to a value of other storage, a large
    // answer would be copied whole.
    return r.decoder ? r.decoder->finish(r.body) : DecodeJSON(r.body);
  } catch (const SyntaxError& e) {
    throw tr::Error("invalid JSON in the answer of " + std::string(method) + " " +
                    render::Visible(apiPath(path)) + " at " + e.what());
  }
}

std::string Client::apiPath(std::string_view path) const {
  return URL(path).substr(server_.size());
}

boost::json::value Client::record(std::string_view method, std::string_view path,
                                  const boost::json::value& body) {
  boost::json::value v = Do(method, path, &body);
  if (!v.is_null() && !v.is_object()) {
    throw tr::Error("json: cannot unmarshal " + kindName(v) + " into a record");
  }
  return v;
}

void Client::Send(std::string_view method, std::string_view path, const boost::json::value* body) {
  exchange(method, path, body, false);
}

boost::json::array Client::GetList(std::string_view path) { return listOf(Get(path)); }

boost::json::array Client::GetList(std::string_view path, const RecordPaths& paths) {
  Received r = exchange("GET", path, nullptr, true, {&paths});
  if (!r.truncated && !r.body.empty() && r.lister) {
    if (std::optional<boost::json::array> list = r.lister->finish()) return std::move(*list);
  }
  // Not an answer the quick road takes: read whole, it gives what it always
  // gave, the records or the error.
  return listOf(decoded("GET", path, r));
}

namespace {
// wholePaths: the paths of whole records, made on first use.
const RecordPaths& wholePaths() {
  static const RecordPaths whole = RecordPaths::Whole();
  return whole;
}
}  // namespace

std::optional<boost::json::array> Client::EachListed(std::string_view path,
                                                     const ListDecoder::Each& each,
                                                     const RecordPaths* paths,
                                                     const std::function<void(size_t)>* sized) {
  return eachListed(path, {paths ? paths : &wholePaths(), &each, sized});
}

std::optional<boost::json::array> Client::EachListed(std::string_view path,
                                                     const ListDecoder::EachTape& each,
                                                     const std::function<void(size_t)>* sized) {
  return eachListed(path, {&wholePaths(), nullptr, sized, &each});
}

std::optional<boost::json::array> Client::eachListed(std::string_view path, detail::ListRead list) {
  Received r = exchange("GET", path, nullptr, true, list);
  if (!r.truncated && !r.body.empty() && r.lister && r.lister->finish()) return std::nullopt;
  return listOf(decoded("GET", path, r));
}

boost::json::array Client::listOf(boost::json::value v) {
  if (v.is_null()) return {};
  if (!v.is_array()) {
    throw tr::Error("json: cannot unmarshal " + kindName(v) + " into a list of records");
  }
  boost::json::array& list = v.as_array();
  for (auto& item : list) {
    if (item.is_null()) {
      item = boost::json::object();
    } else if (!item.is_object()) {
      throw tr::Error("json: cannot unmarshal " + kindName(item) + " into a record");
    }
  }
  return std::move(list);
}

boost::json::object Client::GetObject(std::string_view path) {
  boost::json::value v = Get(path);
  if (v.is_null()) return {};
  if (!v.is_object()) throw tr::Error("json: cannot unmarshal " + kindName(v) + " into a record");
  return std::move(v.as_object());
}

}  // namespace tr::client
