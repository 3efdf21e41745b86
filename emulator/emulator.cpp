#include "emulator.h"

#include <httplib.h>

#include <deque>
#include <iostream>
#include <mutex>
#include <optional>
#include <thread>

#include "base/error.h"
#include "load.h"
#include "platform.h"
#include "state.h"

namespace tr::emulator {

namespace json = boost::json;

namespace {

// The 413 message in Start spells this limit out as 8 MiB, so the two have to change together.
constexpr size_t kMaxBody = 8 * 1024 * 1024;
// Together with kJournalBody this bounds the memory for journalled bodies: 10000 entries of 65536
// bytes are 625 MiB at the very most.
constexpr size_t kJournalSize = 10000;
constexpr size_t kJournalBody = 64 * 1024;  // bytes of each body the journal keeps

bool ValidToken(const std::string& t) {
  if (t.empty()) return false;
  for (char c : t) {
    // The cast matters where char is signed: byte 0xC3 of a UTF-8 letter would be negative there
    // and count as a control character, but as unsigned it is 195 and passes. 0x7f (DEL) lies
    // above the blank and needs its own test.
    if (static_cast<unsigned char>(c) <= ' ' || c == 0x7f) return false;
  }
  return true;
}

// Leaves the status alone; the caller sets it or finds it already set.
void SetError(httplib::Response& res, const std::string& message) {
  res.set_content(json::serialize(json::object{{"error", message}}), "application/json");
}

}  // namespace

// The mutex guards platform, file and journal. The tokens and notes are written only by the
// constructor, so their accessors hand out references without locking.
struct Emulator::State {
  explicit State(BuildPace pace) : platform(pace) {}
  mutable std::mutex mu;
  Platform platform;
  std::unique_ptr<StateFile> file;  // null: nothing is kept
  std::deque<Request> journal;
  // Atomic because it is raised outside the mutex and read without it. It keeps counting when the
  // journal drops old entries or is cleared.
  std::atomic<size_t> count{0};
  std::string adminToken;
  std::vector<AccountToken> userTokens;
  std::vector<std::string> notes;
};

// The thread runs inside *http, so it must be joined before http is destroyed; Stop keeps that
// order.
struct Emulator::Server {
  std::unique_ptr<httplib::Server> http;
  std::thread thread;
  int port = 0;
  bool tls = false;
};

Emulator::Emulator(Options options) : options_(std::move(options)) {
  if (options_.port < 0 || options_.port > 65535) {
    throw tr::Error("--port must be between 0 and 65535");
  }
  if (options_.records < 0 || options_.records > 1000000) {
    throw tr::Error("--records must be between 0 and 1000000");
  }
  // True when exactly one of the two is given; both or neither is fine.
  if (options_.tlsCert.empty() != options_.tlsKey.empty()) {
    throw tr::Error("--tls-cert and --tls-key must be used together");
  }
  if (options_.pollsPerPhase < 0) throw tr::Error("--polls-per-phase must not be negative");
  if (!options_.adminToken.empty() && !ValidToken(options_.adminToken)) {
    throw tr::Error("the admin token must not contain blanks or control characters");
  }
  options_.project = Trim(options_.project);
  if (options_.buildSeconds > 86400) throw tr::Error("--build-seconds must be at most 86400 (a day)");
  // Compares each address with those before it using SameName, the test for equal names, so that
  // one account cannot be listed twice and receive two tokens.
  for (size_t i = 0; i < options_.users.size(); ++i) {
    for (size_t j = 0; j < i; ++j) {
      if (SameName(options_.users[i].email, options_.users[j].email)) {
        throw tr::Error("--user " + options_.users[i].email + " is given twice");
      }
    }
  }
  state_ = std::make_unique<State>(BuildPace{options_.pollsPerPhase, options_.buildSeconds});
  Platform& p = state_->platform;
  bool restored = false;
  if (!options_.statePath.empty()) {
    state_->file = std::make_unique<StateFile>(options_.statePath);
    // Without saved content the platform stays fresh and seed data may still be loaded.
    if (auto saved = state_->file->Read()) {
      try {
        p.Restore(*saved);
      } catch (const tr::Error& e) {
        throw state_->file->Refused("the state file is damaged (" + e.message() + ")");
      }
      restored = true;
    }
  }
  // Seed data goes only into a platform that was not restored. Manifests, accounts and tokens
  // below are applied in both cases.
  if (restored && (options_.sample || options_.records > 0)) {
    state_->notes.push_back(std::string(options_.sample ? "--sample" : "--records") +
                            " left out: the records of " + state_->file->Path() + " are there");
  } else {
    if (options_.sample) p.LoadSample();
    if (options_.records > 0) p.LoadRecords(options_.records);
  }
  // Manifests come before the accounts, so EnsureUser meets any account they have made. Failures
  // raised as HttpError become tr::Error here, the one type callers of the constructor are told to
  // expect.
  try {
    for (std::string& line : LoadManifests(p, options_.load, options_.project)) {
      state_->notes.push_back(std::move(line));
    }
    for (const Options::Account& a : options_.users) {
      std::string uid = p.EnsureUser(a.email, a.admin);
      std::string token = Platform::NewSecret();
      p.SetToken(uid, "emulator", token);
      state_->userTokens.push_back({a.email, token});
    }
    state_->adminToken = options_.adminToken.empty() ? Platform::NewSecret() : options_.adminToken;
    p.SetToken(p.AdminID(), "bootstrap", state_->adminToken);
  } catch (const HttpError& e) {
    throw tr::Error(e.message);
  }
  // The first save comes after all start-up steps, so a start that fails earlier leaves the state
  // file unwritten.
  Persist();
}

// Takes no lock: callers hold the mutex, except the constructor, which runs before any other
// thread can reach the state.
void Emulator::Persist() {
  if (state_->file) state_->file->Write(state_->platform.Save());
}

Emulator::~Emulator() { Stop(); }

void Emulator::Start() {
  if (server_) return;
  // Built in a local and moved to server_ only once it is serving, so a Start that throws leaves
  // the emulator stopped and can be tried again.
  auto s = std::make_unique<Server>();
  if (!options_.tlsCert.empty()) {
    auto ssl = std::make_unique<httplib::SSLServer>(options_.tlsCert.c_str(), options_.tlsKey.c_str());
    if (!ssl->is_valid()) {
      throw tr::Error("cannot load the TLS certificate " + options_.tlsCert + " and key " +
                      options_.tlsKey);
    }
    s->http = std::move(ssl);
    s->tls = true;
  } else {
    s->http = std::make_unique<httplib::Server>();
  }
  httplib::Server& http = *s->http;
  http.set_payload_max_length(kMaxBody);
  // SO_REUSEADDR only: the library's default SO_REUSEPORT would let a second
  // emulator share a port that is already taken.
  http.set_socket_options([](int sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  // An answer leaves as headers, then body: without this the body waits for
  // the client's delayed acknowledgement of the headers (about 40 ms).
  http.set_tcp_nodelay(true);

  // The handlers keep a raw pointer to the state. It stays valid because the destructor calls
  // Stop, which joins the serving thread before state_ goes.
  State* st = state_.get();
  auto handle = [st](const httplib::Request& req, httplib::Response& res) {
    Reply reply;
    {
      std::lock_guard<std::mutex> lock(st->mu);
      // With a state file, a change is answered once it is saved; a write
      // that cannot be saved is undone and answered with 500.
      const unsigned long long before = st->platform.Changes();
      // A full copy of the platform, made only for writing methods when there is a state file, so
      // reads are spared the cost.
      std::optional<Platform> undo;
      if (st->file && req.method != "GET" && req.method != "HEAD") undo = st->platform;
      try {
        reply = st->platform.Handle(req.method, req.path, req.body,
                                    req.get_header_value("Authorization"));
      } catch (...) {
        if (undo) st->platform = std::move(*undo);  // an internal error changes nothing kept
        throw;
      }
      // Goes by the change counter, not the method, because a GET can change records too: reading
      // a build may advance it.
      if (st->file && st->platform.Changes() != before) {
        try {
          st->file->Write(st->platform.Save());
        } catch (const std::exception& e) {
          // A failed save of a read has no copy to go back to, so its answer stands and the
          // failure is only reported on stderr.
          if (undo) {
            st->platform = std::move(*undo);
            reply = Reply{500, json::object{{"error", std::string("nothing was changed: the state could "
                                                                  "not be saved: ") + e.what()}}, ""};
          } else {
            std::cerr << "tessarune-emulator: the state could not be saved: " << e.what() << std::endl;
          }
        }
      }
      // Still under the mutex, so the journal's order is the order in which requests were handled.
      Request r{req.method, req.path, req.body.substr(0, kJournalBody),
                req.get_header_value("Authorization"),
                req.get_header_value("Content-Type"), reply.status};
      st->journal.push_back(std::move(r));
      if (st->journal.size() > kJournalSize) st->journal.pop_front();
    }
    ++st->count;
    res.status = reply.status;
    if (!reply.allow.empty()) res.set_header("Allow", reply.allow);
    if (!reply.body.is_null()) {
      res.set_content(json::serialize(reply.body), "application/json");
    }
  };
  // The pattern matches every path, so unknown addresses also reach Platform::Handle, which
  // decides the answer. HEAD needs no entry because the library routes it to the GET handlers.
  for (auto route : {&httplib::Server::Get, &httplib::Server::Post, &httplib::Server::Put,
                     &httplib::Server::Delete, &httplib::Server::Patch, &httplib::Server::Options}) {
    (http.*route)(".*", handle);
  }
  // Answers the HTTP layer makes itself (a body over the limit, a request it
  // cannot read) get the JSON error body too.
  http.set_error_handler([st](const httplib::Request& req, httplib::Response& res) {
    // The library also calls this for error statuses set by the handler above; a body that is
    // already there must be neither replaced nor counted again.
    if (!res.body.empty()) return;
    ++st->count;
    if (res.status == 413) {
      SetError(res, "the request body exceeds the limit of 8 MiB");
    } else if (res.status == 404) {
      SetError(res, "no such endpoint: " + req.path);
    } else {
      SetError(res, "the request could not be read (HTTP status " + std::to_string(res.status) + ")");
    }
  });
  http.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr ep) {
    std::string what = "internal error";
    try {
      if (ep) std::rethrow_exception(ep);
    } catch (const std::exception& e) {
      what = std::string("internal error: ") + e.what();
    } catch (...) {
    }
    res.status = 500;
    SetError(res, what);
  });

  if (options_.port == 0) {
    s->port = http.bind_to_any_port("127.0.0.1");
  } else {
    // Mapped to -1 on failure, the value bind_to_any_port gives, so one check below covers both
    // ways of binding.
    s->port = http.bind_to_port("127.0.0.1", options_.port) ? options_.port : -1;
  }
  if (s->port <= 0) {
    throw tr::Error("cannot listen on 127.0.0.1:" + std::to_string(options_.port));
  }
  // The reference stays good when s is moved, since the server object itself is on the heap. Start
  // waits until the loop runs because the library's stop acts only on a running server.
  s->thread = std::thread([&http] { http.listen_after_bind(); });
  while (!http.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  server_ = std::move(s);
}

void Emulator::Stop() {
  if (!server_) return;
  // stop makes listen_after_bind return, which lets the join finish; destroying a thread that is
  // still joinable would end the program.
  server_->http->stop();
  if (server_->thread.joinable()) server_->thread.join();
  server_.reset();
}

std::string Emulator::URL() const {
  if (!server_) return {};
  return std::string(server_->tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(server_->port);
}

int Emulator::Port() const { return server_ ? server_->port : 0; }

const std::string& Emulator::AdminToken() const { return state_->adminToken; }

const std::vector<AccountToken>& Emulator::UserTokens() const { return state_->userTokens; }

const std::vector<std::string>& Emulator::Notes() const { return state_->notes; }

// The random suffix gives each token a name of its own, so minting again for the same account adds
// a token beside the earlier ones.
std::string Emulator::MintToken(const std::string& email, int expiresInDays) {
  std::lock_guard<std::mutex> lock(state_->mu);
  Platform& p = state_->platform;
  std::string uid = p.UserID(email);
  if (uid.empty()) throw tr::Error("account " + email + " not found");
  std::string secret = Platform::NewSecret();
  p.AddToken(uid, "test-" + RandomHex(4), secret, expiresInDays);
  Persist();
  return secret;
}

std::string Emulator::AddUser(const std::string& email, bool platformAdmin) {
  std::lock_guard<std::mutex> lock(state_->mu);
  if (!state_->platform.UserID(email).empty()) throw tr::Error("account " + email + " already exists");
  std::string id = state_->platform.AddUser(email, "secret", platformAdmin);
  Persist();
  return id;
}

// Taken under the mutex so that the time does not jump in the middle of a request.
void Emulator::AdvanceClock(std::chrono::seconds by) {
  std::lock_guard<std::mutex> lock(state_->mu);
  state_->platform.Shift(by);
}

std::string Emulator::IdOf(const std::string& collectionPath, const std::string& name) const {
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->platform.IdOf(collectionPath, name);
}

json::array Emulator::List(const std::string& collectionPath) const {
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->platform.List(collectionPath);
}

std::vector<Request> Emulator::Requests() const {
  std::lock_guard<std::mutex> lock(state_->mu);
  // Returns a copy, so the caller can walk through it while requests keep arriving.
  return {state_->journal.begin(), state_->journal.end()};
}

void Emulator::ClearRequests() {
  std::lock_guard<std::mutex> lock(state_->mu);
  state_->journal.clear();
}

size_t Emulator::RequestCount() const { return state_->count.load(); }

}  // namespace tr::emulator
