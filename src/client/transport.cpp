/*
 * Runs HTTP transfers on one curl multi handle in the calling thread. For each hop, setUp loads
 * the request into the easy handle, attach adds it to the multi handle, and wait drives everything
 * attached until the wanted hop ends. Meanwhile curl calls onHeader and onBody, which fill the
 * transfer's Answer. The map live_ leads from a finished easy handle back to its Transfer, and an
 * entry stays there just as long as the state is Running.
 */
#include "client/transport.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <mutex>

#include "base/error.h"
#include "base/interrupt.h"
#include "base/strings.h"
#include "client/client.h"

namespace tr::client::detail {

namespace {

// The longest a transfer goes on without a look at the Ctrl-C flag.
constexpr int kInterruptPollMs = 100;

// The subtraction cannot wrap, because no append here takes the body past kMaxBody. A body of
// exactly kMaxBody bytes is not marked truncated; one more byte is what sets the flag.
size_t onBody(char* data, size_t size, size_t count, void* user) {
  auto* a = static_cast<Answer*>(user);
  size_t len = size * count;
  size_t room = Client::kMaxBody - a->body.size();
  if (len <= room) {
    a->body.append(data, len);
    if (a->decoder) a->decoder->feed(std::string_view(data, len));
    return len;
  }
  a->body.append(data, room);
  if (a->decoder) a->decoder->feed(std::string_view(data, room));
  a->truncated = true;
  return 0;  // stops the transfer; the body so far is the answer
}

// Called by curl once per header line, the blank line that ends a block included. Each status line
// restarts lineStatus, so after "HTTP/1.1 100 Continue" the blank line is passed over, and the
// block that starts with "HTTP/1.1 200 OK" is the one that sets answered.
size_t onHeader(char* data, size_t size, size_t count, void* user) {
  auto* a = static_cast<Answer*>(user);
  size_t len = size * count;
  std::string_view line(data, len);
  if (StartsWith(line, "HTTP/")) {
    a->lineStatus = 0;
    auto sp = line.find(' ');
    if (sp != std::string_view::npos) {
      for (size_t i = sp + 1; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i) {
        a->lineStatus = a->lineStatus * 10 + (line[i] - '0');
      }
    }
  } else if (TrimSpace(line).empty() && a->lineStatus >= 200) {
    a->answered = true;
    if (a->decode && a->lineStatus <= 299) {
      // Made only now because the Content-Length line has been read by this point, so the capacity
      // handed over reflects any reservation.
      a->decoder = std::make_unique<StreamDecoder>(a->body.capacity(), a->owned);
    }
  } else if (line.size() > 15 && ToLowerASCII(line.substr(0, 15)) == "content-length:") {
    // The body arrives into one buffer of its announced size (up to the cap)
    // instead of growing through copies.
    size_t announced = 0;
    std::string_view digits = TrimSpace(line.substr(15));
    for (char c : digits) {
      // Stopping once the value exceeds the cap keeps the multiplication from overflowing on a
      // long run of digits.
      if (c < '0' || c > '9' || announced > Client::kMaxBody) break;
      announced = announced * 10 + static_cast<size_t>(c - '0');
    }
    if (a->body.empty()) a->body.reserve(std::min(announced, Client::kMaxBody));
  }
  return len;
}

}  // namespace

// Only the first successful call counts, and its tls value holds for the process. If the start
// throws, the flag stays unset and a later call tries again.
void StartHTTP(bool tls) {
  static std::once_flag once;
  std::call_once(once, [tls] {
    // Has to come before curl_global_init, which would otherwise initialise OpenSSL with its
    // configuration file.
    if (!tls) OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr);
    CURLcode rc = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (rc != CURLE_OK) {
      throw tr::Error(std::string("cannot start the HTTP stack: ") + curl_easy_strerror(rc));
    }
  });
}

ParsedURL::ParsedURL() : u_(curl_url()) {
  if (!u_) throw tr::Error("out of memory");
}

// Returns "" both for a part the URL lacks and for a failed read, so callers cannot tell the two
// apart.
std::string ParsedURL::Get(CURLUPart part, unsigned flags) const {
  char* out = nullptr;
  if (curl_url_get(u_, part, &out, flags) != CURLUE_OK || !out) return "";
  std::string s(out);
  curl_free(out);
  return s;
}

void HeaderList::Add(const std::string& h) {
  // Kept apart from list until checked: on failure the old list is still held and gets freed by
  // the destructor.
  curl_slist* next = curl_slist_append(list, h.c_str());
  if (!next) throw tr::Error("out of memory");
  list = next;
}

void HeaderList::Clear() {
  curl_slist_free_all(list);
  // The destructor frees list again, so it must not keep the old pointer.
  list = nullptr;
}

Transfer::~Transfer() {
  // An easy handle must leave the multi handle before it is cleaned up.
  transport.forget(*this);
  if (ownEasy) curl_easy_cleanup(easy);
}

Transport::Transport() : easy_(curl_easy_init()) {
  if (!easy_) throw tr::Error("cannot start the HTTP stack");
}

Transport::~Transport() {
  ahead.clear();  // before the handles they run in
  curl_easy_cleanup(easy_);
  if (multi_) curl_multi_cleanup(multi_);
}

void Transport::setUp(Transfer& t, std::chrono::milliseconds left) {
  // Reset drops the previous exchange's options but keeps open connections.
  CURL* easy = t.easy;
  curl_easy_reset(easy);
  t.errbuf[0] = '\0';
  t.answer = Answer();
  t.answer.decode = t.decode;
  t.answer.owned = t.owned;
  curl_easy_setopt(easy, CURLOPT_URL, t.url.c_str());
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, t.errbuf);
  // left must be above zero, since curl takes a time-out of 0 as no limit.
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
  curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, t.headers.list);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &t.answer);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &t.answer);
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
    // curl does not copy these bytes, so the payload must stay unchanged until the hop ends.
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, t.payload->data());
  } else if (t.verb == "POST" || t.verb == "PUT") {
    // Makes a POST or PUT without a payload announce a length of zero.
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, "");
  }
}

void Transport::attach(Transfer& t) {
  if (!multi_) multi_ = curl_multi_init();
  if (!multi_) throw tr::Error("cannot start the HTTP stack");
  if (CURLMcode mc = curl_multi_add_handle(multi_, t.easy); mc != CURLM_OK) {
    throw tr::Error(std::string("cannot start the HTTP stack: ") + curl_multi_strerror(mc));
  }
  live_[t.easy] = &t;
  t.start = std::chrono::steady_clock::now();
  t.state = Transfer::State::Running;
  // A placeholder until end stores the real result.
  t.rc = CURLE_FAILED_INIT;
}

void Transport::forget(Transfer& t) {
  // Makes repeated calls harmless: end calls this before it changes the state, and the
  // destructor's later call then does nothing.
  if (t.state != Transfer::State::Running) return;
  curl_multi_remove_handle(multi_, t.easy);
  live_.erase(t.easy);
}

void Transport::end(Transfer& t, CURLcode rc) {
  t.end = std::chrono::steady_clock::now();
  forget(t);
  t.rc = rc;
  t.state = Transfer::State::Ended;
}

void Transport::wait(Transfer& t) {
  using State = Transfer::State;
  while (t.state == State::Running) {
    int running = 0;
    CURLMcode mc = curl_multi_perform(multi_, &running);
    int queued = 0;
    while (CURLMsg* m = curl_multi_info_read(multi_, &queued)) {
      if (m->msg != CURLMSG_DONE) continue;
      // May end transfers other than t. The result is passed by value because removing the handle
      // in forget invalidates m.
      if (auto it = live_.find(m->easy_handle); it != live_.end()) end(*it->second, m->data.result);
    }
    if (t.state != State::Running) return;
    if (mc != CURLM_OK || running == 0) break;
    // Checked after the state, so a hop that has just ended is returned even when Ctrl-C was
    // pressed.
    if (InterruptGuard::Caught()) throw tr::Interrupted("interrupted");
    // A signal ends the wait early (EINTR counts as nothing ready).
    mc = curl_multi_poll(multi_, nullptr, 0, kInterruptPollMs, nullptr);
    if (mc != CURLM_OK) break;
  }
  // Reached when curl failed or has nothing left running although t never reported an end; without
  // this, t would stay Running.
  if (t.state == State::Running) end(t, CURLE_FAILED_INIT);
}

// Avoids saying the same thing twice: "Timeout was reached" with the detail "Connection timed out"
// gives "Timeout was reached: Connection timed out", but a detail that already contains the
// general text is returned alone.
std::string Transport::describe(CURLcode rc, const char* errbuf) {
  std::string general = curl_easy_strerror(rc);
  std::string detail(TrimSpace(errbuf));
  if (detail.empty() || detail == general) return general;
  if (detail.find(general) != std::string::npos) return detail;
  return general + ": " + detail;
}

}  // namespace tr::client::detail
