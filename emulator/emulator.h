// The platform emulator: an in-memory stand-in for the TessaRune platform's
// REST server. It serves the whole API under /api/v1 on 127.0.0.1 and keeps
// every record in memory: it forgets everything when it stops, unless it
// keeps its records in a state file (Options::statePath, state.h), which it
// saves after every change and before it answers. At start it can load
// manifests (Options::load, load.h) and make accounts with tokens
// (Options::users). The executable tessarune-emulator wraps it; tests run it
// in-process.
//
// Behaviour worth knowing when writing tests against it:
// - Builds advance when their record address (GET /projects/{p}/builds/{b}) is
//   read: the first pollsPerPhase reads answer Pending, the next pollsPerPhase
//   answer Running, every later read the terminal phase. With pollsPerPhase 0
//   the first read is already terminal. With buildSeconds 0 or more they go by
//   the clock instead (AdvanceClock moves it): Pending for the first half of
//   buildSeconds, Running for the second, then terminal, whatever reads them;
//   every answer shows where the clock has taken them. The log (GET .../logs)
//   grows with every step. A build fails (phase Failed) when the
//   application's spec.buildFails is true (a boolean, or a text such as
//   "yes"); otherwise it succeeds and a release is created.
// - A release of an application whose spec.strategy is "manual" waits in
//   AwaitingApproval until approved; other releases deploy at once (Deployed),
//   and the application's previous deployed release becomes Superseded.
// - Members (role viewer) may only read a project; developers may change its
//   records; tenant-admin members, the tenant's administrator and platform
//   administrators may also grant roles. Platform-wide kinds other than tokens
//   are written by platform administrators only; the accounts (/users), the
//   totals (/administration) and the observability settings are theirs to
//   read too (403 otherwise). Other callers see the tenants they administer
//   or hold a project in, and every certificate, DNS zone and pod flavor.
#pragma once

#include <atomic>
#include <boost/json.hpp>
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace tr::emulator {

struct Options {
  int port = 0;            // 0 picks a free port
  std::string adminToken;  // empty: a random one is minted at start
  bool sample = false;     // load the sample tenant (see Sample* below)
  int records = 0;         // generate a large data set: this many applications etc.
  std::string tlsCert, tlsKey;  // both set: serve HTTPS
  int pollsPerPhase = 2;   // build record reads per phase (Pending, Running)
  int buildSeconds = -1;   // 0 or more: builds go by the clock (pollsPerPhase unused)
  std::string statePath;   // the state file; empty: nothing is kept
  std::vector<std::string> load;  // manifest files and directories loaded at start
  std::string project;     // the project of loaded documents that name none
  struct Account {
    std::string email;
    bool admin = false;
  };
  std::vector<Account> users;  // accounts made at start, each with a token
};

// A token minted at start for one of Options::users.
struct AccountToken {
  std::string email, token;
};

// The e-mail address of the bootstrap platform administrator; the admin token
// belongs to this account.
inline constexpr const char* kAdminEmail = "admin@tessarune.test";

// The tenant that projects made with defaults go into, when loaded manifests
// (Options::load, Options::project) name no tenant.
inline constexpr const char* kDefaultTenant = "default";

// Names in the sample data (Options::sample).
inline constexpr const char* kSampleTenant = "sample-tenant";
inline constexpr const char* kSampleProject = "sample-project";
inline constexpr const char* kSampleRepository = "sample-repo";
inline constexpr const char* kSampleWebApp = "sample-web-app";  // rolling, exposed, one finished build
inline constexpr const char* kSampleApi = "sample-api";         // strategy manual, no build yet
inline constexpr const char* kSampleHost = "sample-host";       // hostname web.sample.test
inline constexpr const char* kSampleZone = "sample.test";
inline constexpr const char* kSampleCertificate = "web.sample.test";
inline constexpr const char* kSampleTenantAdmin = "tenant-admin@sample.test";  // administers the tenant
inline constexpr const char* kSampleDeveloper = "dev@sample.test";      // developer of the project
inline constexpr const char* kSampleViewer = "viewer@sample.test";      // viewer of the project
inline constexpr const char* kSampleOutsider = "outsider@sample.test";  // no project at all
// Secrets "sample-env" (line: DATABASE_URL, LOG_LEVEL) and "sample-files"
// (file: config.yaml); pod flavors "small" and "medium".

// One request as the emulator received it (the journal tests read).
struct Request {
  std::string method;
  std::string path;  // without the query
  std::string body;  // the first 64 KiB
  std::string authorization;
  std::string contentType;
  int status = 0;    // what the emulator answered
};

class Emulator {
 public:
  // Checks the options and builds the records: those of the state file when
  // it exists (else the sample and the generated ones), then the loaded
  // manifests, the accounts and the tokens; with a state file, saves them.
  // Throws tr::Error, one line, for bad options, a state file it cannot
  // read (left as it is) or a manifest it cannot load; nothing listens
  // before Start.
  explicit Emulator(Options options);
  ~Emulator();
  Emulator(const Emulator&) = delete;
  Emulator& operator=(const Emulator&) = delete;

  // Binds 127.0.0.1 and serves in a background thread; returns when ready.
  // Throws tr::Error when the port cannot be bound or TLS files don't load.
  void Start();
  // Stops serving and joins the thread; safe to call twice.
  void Stop();

  // The server URL without a trailing slash, e.g. http://127.0.0.1:41234.
  std::string URL() const;
  int Port() const;
  const std::string& AdminToken() const;
  // The tokens of Options::users, in their order. Each start mints them
  // anew, as it does the administrator's token: a start's token replaces
  // the one the same account got at the start before (tokens minted through
  // the API stay).
  const std::vector<AccountToken>& UserTokens() const;
  // What start-up did that a person should be told, one line each: values
  // put in for write-only material the manifests lack, records made with
  // defaults, seed data left out because the state file already holds
  // records.
  const std::vector<std::string>& Notes() const;

  // A fresh access token of the account with that e-mail (a member's token
  // for tests); expiresInDays 0 never expires. Throws tr::Error when no such
  // account exists.
  std::string MintToken(const std::string& email, int expiresInDays = 0);
  // Creates an account (password "secret") and returns its identifier.
  std::string AddUser(const std::string& email, bool platformAdmin = false);

  // Moves the emulator's clock forward (tokens expire, new records are dated
  // later).
  void AdvanceClock(std::chrono::seconds by);

  // The identifier of the record called name in the collection at path
  // (e.g. "/projects", "/projects/{id}/applications", "/users" by e-mail),
  // or the empty text.
  std::string IdOf(const std::string& collectionPath, const std::string& name) const;
  // The records of a collection as an administrator sees them.
  boost::json::array List(const std::string& collectionPath) const;

  // Requests received so far (the newest 10,000 at most) and their count.
  std::vector<Request> Requests() const;
  void ClearRequests();
  size_t RequestCount() const;

  struct State;  // the platform's records; one mutex guards it

 private:
  void Persist();  // saves the records when there is a state file

  Options options_;
  std::unique_ptr<State> state_;
  struct Server;
  std::unique_ptr<Server> server_;
};

}  // namespace tr::emulator
