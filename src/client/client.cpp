// The API client: requests made, sent and read through the transport
// (client/transport.h) as the exchange policy says (client/exchange.h),
// traced (client/trace.h), and their answers decoded.
#include "client/client.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <ostream>

#include "base/strings.h"
#include "client/decode.h"
#include "client/exchange.h"
#include "client/trace.h"
#include "client/transport.h"
#include "render/render.h"

namespace tr::client {

using detail::Transfer;

namespace {

constexpr std::string_view kNoToken =
    "no access token configured; run tessarune-cli configure --server <url> --token-stdin";

// Signed, unsigned and floating values all fall to the default, as JSON knows just one number
// type.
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

}  // namespace

// Percent-encodes text byte by byte so that it stays one path segment: "a/b" becomes "a%2Fb". Dots
// stay as they are, except where the whole text is "." or "..", which have a special meaning as
// path segments: ".." becomes "%2E%2E", "v1.2" is unchanged.
std::string Segment(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  const bool dots = !text.empty() && text.find_first_not_of('.') == std::string_view::npos &&
                    text.size() <= 2;
  // Reading the bytes as unsigned keeps the shift below in range for UTF-8: 0xC3 gives index 12
  // and then 3, so "%C3".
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

// Tests the exception itself first, then its chain of causes, so a 401 still counts after it has
// been wrapped in another error.
bool Unauthorized(const std::exception& e) {
  if (auto* api = dynamic_cast<const ApiError*>(&e); api && api->Status == 401) return true;
  auto* err = dynamic_cast<const tr::Error*>(&e);
  for (const tr::Error* cur = err ? err->cause().get() : nullptr; cur; cur = cur->cause().get()) {
    if (auto* api = dynamic_cast<const ApiError*>(cur); api && api->Status == 401) return true;
  }
  return false;
}

// An HTTP answer decides alone: if an ApiError is found, the connection error is not looked at,
// and a 500 or 429 is not retried.
bool Retryable(const std::exception& e) {
  if (const auto* api = tr::Find<ApiError>(e)) {
    return api->Status == 502 || api->Status == 503 || api->Status == 504;
  }
  const auto* gone = tr::Find<Unreachable>(e);
  return gone && gone->Transient;
}

// A path with the base twice arises when the server address already ends in "/api/v1", because URL
// appends it again.
bool DoubledBase(const std::exception& e) {
  const ApiError* api = tr::Find<ApiError>(e);
  return api && api->Status == 404 &&
         ToLowerASCII(api->Path).find("/api/v1/api/v1") != std::string::npos;
}

bool EndsWithBase(std::string_view server) {
  std::string text = ToLowerASCII(TrimSpace(server));
  // One trailing slash is ignored, so "/API/v1/" matches but "/api/v1//" does not.
  if (!text.empty() && text.back() == '/') text.pop_back();
  constexpr std::string_view base = "/api/v1";
  return text.size() >= base.size() && text.compare(text.size() - base.size(), base.size(), base) == 0;
}

// A line break inside a token would end the Authorization header early. Tabs and bytes from 0x80
// up pass, and so does an empty token, which prepare rejects on its own.
bool SendableToken(std::string_view token) {
  for (unsigned char c : token) {
    if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
  }
  return true;
}

// The address is checked first because its tls flag is needed to start HTTP. A missing token is no
// error here: it is reported when a request is prepared.
std::unique_ptr<Client> Client::New(const Connection& settings) {
  detail::CheckedServer server = detail::CheckServer(settings.server);
  detail::StartHTTP(server.tls);
  std::unique_ptr<Client> c(new Client());
  c->transport_ = std::make_unique<detail::Transport>();
  c->trust_ = std::make_unique<detail::Trust>(settings.insecure, settings.certificateAuthority);
  c->server_ = std::move(server.text);
  c->token_ = std::string(TrimSpace(settings.token));
  c->project_ = settings.project;
  c->tenant_ = settings.tenant;
  return c;
}

Client::~Client() = default;

// Both "users" and "/users" lead to "/api/v1/users" under the server.
std::string Client::URL(std::string_view path) const {
  std::string url = server_ + "/api/v1";
  if (path.empty() || path.front() != '/') url += '/';
  url += path;
  return url;
}

// What finish hands on once the Transfer is gone. A cut body is still delivered, so it is up to
// the reader to look at truncated.
struct Client::Received {
  detail::Body body;
  bool truncated = false;  // the answer was longer than kMaxBody
  std::unique_ptr<StreamDecoder> decoder;  // set when decode was asked for
};

// Checks and builds a request without sending it, so bad input fails before anything reaches the
// network. When both body and json are given, body wins; json goes out verbatim.
std::unique_ptr<Transfer> Client::prepare(std::string_view method, std::string_view path,
                                          const boost::json::value* body, bool decode,
                                          const std::string* json, bool owned) {
  if (token_.empty()) throw tr::Error(std::string(kNoToken));
  if (!SendableToken(token_)) throw tr::Error(std::string(kUnsendableToken));
  // The HTTP stack would send a GET with a body as a POST.
  if ((body || json) && (method == "GET" || method == "HEAD")) {
    throw tr::Error("a " + std::string(method) + " request carries no body");
  }
  auto t = std::make_unique<Transfer>(*transport_);
  if (body) {
    // JSON has no form for NaN or infinity.
    if (std::optional<double> bad = detail::NonFinite(*body)) {
      throw tr::Error("cannot encode " + render::Number(*bad) + " as JSON");
    }
    t->payload.emplace();
    detail::EncodeBody(*body, *t->payload);
  } else if (json) {
    t->payload = *json;
  }
  t->decode = decode;
  t->owned = owned;
  std::string url = URL(path);
  if (CURLUcode rc = t->target.Set(url); rc != CURLUE_OK) {
    throw tr::Error("bad request URL " + render::Quote(url) + ": " + curl_url_strerror(rc));
  }
  t->url = t->target.Get(CURLUPART_URL);
  t->home = detail::OriginOf(t->target);
  t->verb = std::string(method);
  // The deadline is fixed once for the whole transfer, and its hops share it: with a timeout of 30
  // s and a first hop that took 20 s, the next one gets 10 s.
  const auto own = std::chrono::steady_clock::now() + timeout_;
  t->deadline = std::min(own, limit_);
  // The limit a caller set is the nearer end: running out of time is theirs.
  t->limited = limit_ < own;
  t->easy = transport_->easy();
  return t;
}

// Starts one hop and returns without waiting for the answer. finish calls it whenever the transfer
// is Idle, SendAhead for the first hop.
void Client::launch(Transfer& t) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      t.deadline - std::chrono::steady_clock::now());
  // The cast drops fractions, so less than a millisecond counts as no time left. Stopping here
  // also matters because libcurl reads a timeout of 0 as no limit.
  if (left.count() <= 0) {
    std::string why = curl_easy_strerror(CURLE_OPERATION_TIMEDOUT);
    if (t.limited) throw detail::CannotReach(server_, OutOfTime(why), false);
    throw detail::CannotReach(server_, tr::Error(why), true);
  }
  // The list is rebuilt for each hop; otherwise a token added for the first one would follow a
  // redirect to another origin.
  t.headers.Clear();
  t.here.Set(t.url);
  // The token goes to the platform's own origin only.
  if (detail::OriginOf(t.here) == t.home) t.headers.Add("Authorization: Bearer " + token_);
  t.headers.Add("Accept: application/json");
  // An empty value removes the header curl would add on its own.
  t.headers.Add(t.payload ? "Content-Type: application/json" : "Content-Type:");
  // With a larger body curl may otherwise send "Expect: 100-continue" and hold the body back for
  // an interim answer.
  t.headers.Add("Expect:");
  transport_->setUp(t, left);
  trust_->apply(t.easy, t.url);
  transport_->attach(t);
}

// Drives a transfer to its last answer, one turn of the outer loop per hop. A transfer sent ahead
// arrives already started, so its first launch is skipped; one that wait leaves Idle is launched
// again under the same deadline.
Client::Received Client::finish(Transfer& t) {
  long status = 0;
  for (;; ++t.hop) {
    do {
      if (t.state == Transfer::State::Idle) launch(t);
      transport_->wait(t);
    } while (t.state != Transfer::State::Ended);
    t.state = Transfer::State::Idle;  // a further hop starts afresh
    // Stopping an oversized answer ends the transfer with a write error. That case goes on as an
    // answer, so its status still counts and decoded can report the size.
    if (t.rc != CURLE_OK && !(t.rc == CURLE_WRITE_ERROR && t.answer.truncated)) {
      const std::string why = detail::Transport::describe(t.rc, t.errbuf);
      if (trace_) detail::TraceHop(*trace_, traceBodies_, t, token_, "failed", ": " + why);
      detail::HopFailure(t, server_, why);
    }
    curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
    if (trace_) {
      detail::TraceHop(*trace_, traceBodies_, t, token_, std::to_string(status),
                       " " + detail::TraceSize(t.answer.body.size()) +
                           (t.answer.truncated ? " (cut short)" : ""));
    }
    std::optional<std::string> next = detail::NextHop(t, status, server_);
    if (!next) break;
    t.url = std::move(*next);
  }
  // A redirect for which NextHop gives no further address ends up here as an error too.
  if (status < 200 || status > 299) {
    // Stays null when the answer has no Content-Type; otherwise the string belongs to the curl
    // handle.
    char* contentType = nullptr;
    curl_easy_getinfo(t.easy, CURLINFO_CONTENT_TYPE, &contentType);
    throw detail::AnswerError(status, t.answer.body, contentType, t.target.Get(CURLUPART_PATH));
  }
  return Received{std::move(t.answer.body), t.answer.truncated, std::move(t.answer.decoder)};
}

Client::Received Client::exchange(std::string_view method, std::string_view path,
                                  const boost::json::value* body, bool decode,
                                  const std::string* json, bool owned) {
  // SendAhead prepares its transfers as decoded GETs without a body, so no other kind of request
  // may take one over.
  if (method == "GET" && !body && !json && decode) {
    if (auto sent = transport_->ahead.find(path); sent != transport_->ahead.end()) {
      // Taken out of the map before it is finished: erasing would destroy the transfer, and a
      // failed one must not be found again. Each early answer thus serves one request, and a later
      // GET of the path asks anew.
      std::unique_ptr<Transfer> t = std::move(sent->second);
      transport_->ahead.erase(sent);
      return finish(*t);
    }
  } else if (method != "GET" && method != "HEAD") {
    // An answer read before a write need not show it.
    transport_->ahead.clear();
  }
  std::unique_ptr<Transfer> t = prepare(method, path, body, decode, json, owned);
  return finish(*t);
}

// Starts a GET whose answer a later exchange for exactly the same path will collect. Asking twice
// for a path still waiting does nothing.
void Client::SendAhead(std::string_view path) {
  if (transport_->ahead.count(path)) return;
  try {
    std::unique_ptr<Transfer> t = prepare("GET", path, nullptr, true);
    // Replaces the handle prepare took from the transport, so this transfer can stay in flight
    // while other requests run.
    t->easy = curl_easy_init();
    if (!t->easy) return;
    t->ownEasy = true;
    launch(*t);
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

// The text is sent as it stands, without the number check and encoding a JSON value goes through.
boost::json::value Client::Do(std::string_view method, std::string_view path,
                              const std::string& json) {
  Received r = exchange(method, path, nullptr, true, &json);
  return decoded(method, path, r);
}

boost::json::value Client::decoded(std::string_view method, std::string_view path, Received& r,
                                   Arena* arena) {
  // Checked before parsing, since a cut body would otherwise be reported as invalid JSON.
  if (r.truncated) {
    throw tr::Error("the answer of " + std::string(method) + " " + render::Visible(apiPath(path)) +
                    " is larger than " + std::to_string(kMaxBody >> 20) + " MiB");
  }
  // An empty body, as with a 204, reads as JSON null, which listOf and GetObject turn into an
  // empty list or object.
  if (r.body.empty()) return nullptr;
  try {
    // Returned as decoded: assigned to a value of other storage, a large
    // answer would be copied whole.
    return r.decoder ? r.decoder->finish(r.body, arena) : DecodeJSON(r.body);
  } catch (const SyntaxError& e) {
    throw tr::Error("invalid JSON in the answer of " + std::string(method) + " " +
                    render::Visible(apiPath(path)) + " at " + e.what());
  }
}

// URL begins with server_, so cutting that length leaves "/api/v1/..." and keeps the server out of
// messages.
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

// The answer is dropped undecoded: a status outside 2xx still throws, but a cut or malformed body
// goes unnoticed.
void Client::Send(std::string_view method, std::string_view path, const boost::json::value* body) {
  exchange(method, path, body, false);
}

boost::json::array Client::GetList(std::string_view path) { return listOf(Get(path)); }

// The records use the arena's memory, so both are returned together and the records must not
// outlive it.
Client::Listing Client::GetListing(std::string_view path) {
  Received r = exchange("GET", path, nullptr, true, nullptr, true);
  Arena arena;
  // Moved, never assigned: assigned to an array of other storage, the
  // records would be copied out of their arena.
  boost::json::array records = listOf(decoded("GET", path, r, &arena));
  return Listing{std::move(arena), std::move(records)};
}

boost::json::array Client::listOf(boost::json::value v) {
  if (v.is_null()) return {};
  if (!v.is_array()) {
    throw tr::Error("json: cannot unmarshal " + kindName(v) + " into a list of records");
  }
  boost::json::array& list = v.as_array();
  for (auto& item : list) {
    if (item.is_null()) {
      // Lets callers treat each element as an object: [null, {"a":1}] becomes [{}, {"a":1}]. An
      // element of another type rejects the whole list.
      item = boost::json::object();
    } else if (!item.is_object()) {
      throw tr::Error("json: cannot unmarshal " + kindName(item) + " into a record");
    }
  }
  // list is a reference into v, so without the move the array would be copied.
  return std::move(list);
}

boost::json::object Client::GetObject(std::string_view path) {
  boost::json::value v = Get(path);
  // A caller cannot tell a null or empty answer from "{}".
  if (v.is_null()) return {};
  if (!v.is_object()) throw tr::Error("json: cannot unmarshal " + kindName(v) + " into a record");
  return std::move(v.as_object());
}

}  // namespace tr::client
