// The transport of the API client: one multi handle that runs every transfer
// of a client, so the exchanges of a run reuse the open connections and the
// reads sent ahead run together with the exchange under way, in this one
// thread; a wait for the network that Ctrl-C cuts short; and what one hop of
// an exchange sends and collects. What is sent where, and what an answer or
// a failure means, is the exchange policy's (client/exchange.h); the client
// (client/client.h) puts the two together. Private to src/client.
#pragma once

#include <curl/curl.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/pages.h"
#include "client/decode.h"

namespace tr::client::detail {

// StartHTTP starts the HTTP stack, once a process. tls: the platform is
// reached over https; otherwise the TLS library, which the HTTP stack starts
// too, is kept from reading its configuration file.
void StartHTTP(bool tls);

// A parsed URL, freed on every path out.
class ParsedURL {
 public:
  ParsedURL();
  ~ParsedURL() { curl_url_cleanup(u_); }
  ParsedURL(const ParsedURL&) = delete;
  ParsedURL& operator=(const ParsedURL&) = delete;

  // Set parses text; paths are kept as written (no dot-segment removal) and
  // blanks in them are percent-encoded.
  CURLUcode Set(const std::string& text) {
    return curl_url_set(u_, CURLUPART_URL, text.c_str(), CURLU_URLENCODE | CURLU_PATH_AS_IS);
  }
  std::string Get(CURLUPart part, unsigned flags = 0) const;

 private:
  CURLU* u_;
};

// The headers of a hop.
struct HeaderList {
  curl_slist* list = nullptr;
  HeaderList() = default;
  HeaderList(const HeaderList&) = delete;
  HeaderList& operator=(const HeaderList&) = delete;
  ~HeaderList() { curl_slist_free_all(list); }
  void Add(const std::string& h);
  void Clear();
};

// The body of an answer: a large one fills huge pages (base/pages.h).
using Body = std::basic_string<char, std::char_traits<char>, LargeAllocator<char>>;

// What one hop collected: the body of its final answer (decoded while it
// arrives when decode is on and the status is 2xx), whether it was cut at
// Client::kMaxBody, and whether an answer began at all.
struct Answer {
  Body body;
  bool decode = false;
  bool owned = false;  // decoded into an Arena the caller will hold
  std::unique_ptr<StreamDecoder> decoder;
  bool truncated = false;  // the body reached Client::kMaxBody, the rest left unread
  bool answered = false;   // the final (non-1xx) header block arrived
  int lineStatus = 0;      // status of the header block being read
};

class Transport;

// One exchange under way: what was asked, the hop being sent, and what came
// back. It lives at one address from its first hop to its end (the easy
// handle's callbacks write into answer); its destructor takes the handle out
// of the multi handle, which drops a transfer still running.
struct Transfer {
  explicit Transfer(Transport& t) : transport(t) {}
  ~Transfer();
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  Transport& transport;
  // The request. The body each hop sends: a redirect that repeats the
  // request as a GET drops it.
  std::optional<std::string> payload;
  bool decode = false;
  bool owned = false;     // the answer is decoded into an Arena for the caller
  ParsedURL target;       // the first hop's URL
  std::string url, home;  // the URL of the hop to send; the platform's origin
  std::string verb;
  std::chrono::steady_clock::time_point deadline;
  bool limited = false;  // the deadline is a caller's limit, not the own time-out
  // The hop under way.
  CURL* easy = nullptr;
  bool ownEasy = false;  // easy is this transfer's own, freed with it
  enum class State {
    Idle,     // not started (or its start failed)
    Running,  // in the multi handle
    Ended,    // the hop ended, as rc says
  } state = State::Idle;
  CURLcode rc = CURLE_OK;
  int hop = 0;
  HeaderList headers;
  ParsedURL here;  // the URL of the hop under way
  Answer answer;
  std::chrono::steady_clock::time_point start, end;
  char errbuf[CURL_ERROR_SIZE] = {};
};

class Transport {
 public:
  Transport();
  ~Transport();
  Transport(const Transport&) = delete;
  Transport& operator=(const Transport&) = delete;

  // The handle of the exchanges made one at a time.
  CURL* easy() const { return easy_; }

  // setUp sets on t's easy handle what every hop sends and collects: its
  // URL and method, its headers (t.headers), its body, and where the answer
  // goes (t.answer), under a time-out of left.
  void setUp(Transfer& t, std::chrono::milliseconds left);
  // attach starts the hop set up on t's easy handle; it runs whenever a
  // transfer is waited for.
  void attach(Transfer& t);
  // wait runs every transfer under way until the hop of t has ended, which
  // sets how it ended (t.rc). It waits for the network at most a tenth of a
  // second at a time and looks at the Ctrl-C flag in between: once it is
  // set, tr::Interrupted("interrupted") is thrown, t still under way.
  // Transfers that end meanwhile keep how they ended until they are waited
  // for.
  void wait(Transfer& t);
  // forget takes t out of the multi handle.
  void forget(Transfer& t);

  // The reads sent ahead (Client::SendAhead), by their path, until taken.
  std::map<std::string, std::unique_ptr<Transfer>, std::less<>> ahead;

  // describe: the HTTP stack's text for a failed hop: the general error and,
  // when curl said more, its detail.
  static std::string describe(CURLcode rc, const char* errbuf);

 private:
  // end: the hop of t ended with rc; its connection goes back to the pool.
  void end(Transfer& t, CURLcode rc);

  CURL* easy_ = nullptr;
  // Made on the first exchange.
  CURLM* multi_ = nullptr;
  // The transfers in the multi handle, by their easy handle.
  std::map<CURL*, Transfer*> live_;
};

}  // namespace tr::client::detail
