#include "client/exchange.h"

#include <dirent.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <cmath>

#include "base/files.h"
#include "base/strings.h"
#include "client/decode.h"
#include "render/render.h"

namespace tr::client::detail {

namespace {

constexpr std::string_view kNoServer =
    "a platform URL is required; run tessarune-cli configure --server <url> --token-stdin";
constexpr std::string_view kNoExtras =
    "the platform URL must not carry credentials, a query, or a fragment";

bool httpScheme(std::string_view scheme) {
  std::string s = ToLowerASCII(scheme);
  return s == "http" || s == "https";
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

// refusedRedirect: why a redirect from here to next is not followed, or
// empty when it is. A request that left TLS would travel in clear, and a
// body (which 307 and 308 repeat) may hold a password or a secret value
// meant for the platform alone: neither goes anywhere but where it was
// meant to, whatever the platform's answer says.
std::string refusedRedirect(const ParsedURL& here, const ParsedURL& next, const std::string& home,
                            bool withBody) {
  const std::string target = OriginOf(next);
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

CheckedServer CheckServer(const std::string& server) {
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
  const bool tls = ToLowerASCII(parsed.Get(CURLUPART_SCHEME)) == "https";
  if (!text.empty() && text.back() == '/') text.pop_back();
  return {std::move(text), tls};
}

std::string OriginOf(const ParsedURL& u) {
  return ToLowerASCII(u.Get(CURLUPART_SCHEME)) + "://" + ToLowerASCII(u.Get(CURLUPART_HOST)) +
         ":" + u.Get(CURLUPART_PORT, CURLU_DEFAULT_PORT);
}

Unreachable CannotReach(const std::string& server, const tr::Error& why, bool transient) {
  return Unreachable("cannot reach " + server + ": " + why.message(), why.clone(), transient);
}

// ---- TLS ------------------------------------------------------------------------

Trust::Trust(bool insecure, std::string_view file) : insecure_(insecure) {
  if (!TrimSpace(file).empty()) authorities_ = read(std::string(TrimSpace(file)));
}

// readAuthorities reads the PEM certificates of a certificate authority file.
// Text around the PEM blocks (comments, the human-readable dumps some tools
// write) is skipped; a file without one certificate is refused.
std::vector<Trust::Cert> Trust::read(const std::string& path) {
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
CURLcode Trust::addAuthorities(CURL*, void* sslContext, void* user) {
  const auto* certs = static_cast<const std::vector<Cert>*>(user);
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(sslContext));
  for (const Cert& c : *certs) X509_STORE_add_cert(store, c.get());
  ERR_clear_error();  // "already in the store" is no failure
  return CURLE_OK;
}

void Trust::apply(CURL* easy, std::string_view url) const {
  if (!StartsWith(url, "https:")) return;
  if (insecure_) {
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
  if (!authorities_.empty()) {
    // The hook adds to the store of each new TLS context; a store cached
    // from before would miss the additions.
    curl_easy_setopt(easy, CURLOPT_CA_CACHE_TIMEOUT, 0L);
    curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, &authorities_);
    if (curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, addAuthorities) != CURLE_OK) {
      throw tr::Error("this build's TLS library cannot add a certificate authority");
    }
  }
}

// ---- what is sent ---------------------------------------------------------------

std::optional<double> NonFinite(const boost::json::value& v) {
  switch (v.kind()) {
    case boost::json::kind::double_:
      if (!std::isfinite(v.get_double())) return v.get_double();
      return std::nullopt;
    case boost::json::kind::array:
      for (const auto& e : v.get_array())
        if (auto bad = NonFinite(e)) return bad;
      return std::nullopt;
    case boost::json::kind::object:
      for (const auto& kv : v.get_object())
        if (auto bad = NonFinite(kv.value())) return bad;
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

void EncodeBody(const boost::json::value& v, std::string& out) {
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
        EncodeBody(e, out);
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
        EncodeBody(kv.value(), out);
      }
      out += '}';
      return;
    }
    default:
      out += boost::json::serialize(v);
      return;
  }
}

// ---- what a hop's end means ------------------------------------------------------

void HopFailure(const Transfer& t, const std::string& server, const std::string& why) {
  const CURLcode rc = t.rc;
  if (rc == CURLE_PEER_FAILED_VERIFICATION) {
    throw CannotReach(server, UntrustedCertificate(why), false);
  }
  if (rc == CURLE_OPERATION_TIMEDOUT && t.limited) {
    if (!t.answer.answered) throw CannotReach(server, OutOfTime(why), false);
    throw OutOfTime(why);
  }
  if (!t.answer.answered) {
    if (auto tls = schemeMismatch(rc, t.url, why)) {
      throw CannotReach(server, WrongScheme(why, *tls), false);
    }
    throw CannotReach(server, tr::Error(why), true);
  }
  // The answer began but its body could not be read.
  throw Unreachable(why, nullptr, true);
}

std::optional<std::string> NextHop(Transfer& t, long status, const std::string& server) {
  const bool redirect =
      status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
  char* location = nullptr;
  curl_easy_getinfo(t.easy, CURLINFO_REDIRECT_URL, &location);
  if (!redirect || !location || !*location) return std::nullopt;
  if (t.hop == kMaxRedirects) {
    const std::string why = "stopped after " + std::to_string(kMaxRedirects) + " redirects";
    throw CannotReach(server, tr::Error(why), false);
  }
  std::string next(location);
  ParsedURL nextURL;
  if (nextURL.Set(next) != CURLUE_OK || !httpScheme(nextURL.Get(CURLUPART_SCHEME))) {
    const std::string why = "redirect to " + render::Quote(next) + " is not an http or https URL";
    throw CannotReach(server, tr::Error(why), false);
  }
  // As browsers do: 301, 302 and 303 repeat the request as a GET without a
  // body; 307 and 308 repeat it as it was.
  if ((status == 301 || status == 302 || status == 303) && t.verb != "GET" && t.verb != "HEAD") {
    t.verb = "GET";
    t.payload.reset();
  }
  if (std::string why = refusedRedirect(t.here, nextURL, t.home, t.payload.has_value());
      !why.empty()) {
    throw CannotReach(server, tr::Error(why), false);
  }
  return nextURL.Get(CURLUPART_URL);
}

ApiError AnswerError(long status, std::string_view body, const char* contentType,
                     std::string path) {
  std::string message(TrimSpace(body));
  bool apiMessage = false;  // the platform's own {"error": ...}
  boost::json::value decoded;
  try {
    decoded = DecodeJSON(body);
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
  const bool page = !apiMessage && !message.empty() && webPage(contentType, body);
  const std::string_view reason = reasonPhrase(static_cast<int>(status));
  if (page) message = reason.empty() ? "" : std::to_string(status) + " " + std::string(reason);
  if (message.empty() && !page) message = reason;
  if (message.empty()) message = "status " + std::to_string(status);
  ApiError failure(static_cast<int>(status), message);
  failure.WebPage = page;
  failure.Path = std::move(path);
  return failure;
}

}  // namespace tr::client::detail
