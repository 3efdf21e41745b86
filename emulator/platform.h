// The emulated platform: every record in memory and the handling of one API
// request. Not thread-safe on its own; the Emulator serialises all calls.
#pragma once

#include <boost/json.hpp>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "kinds.h"
#include "support.h"

namespace tr::emulator {

// How builds move through their phases: by the reads of their record
// (pollsPerPhase reads in Pending, as many in Running), or, when seconds is
// 0 or more, by the clock: Pending for the first half of that many seconds,
// Running for the second, then the terminal phase.
struct BuildPace {
  int pollsPerPhase = 2;
  int seconds = -1;
  bool Timed() const { return seconds >= 0; }
};

// The answer to one request: a status and a JSON body (null: no body).
struct Reply {
  int status = 200;
  boost::json::value body;
  std::string allow;  // the Allow header of a 405
};

class Platform {
 public:
  explicit Platform(BuildPace pace);

  // Handle serves one request. path is the full request path (/api/v1/...).
  Reply Handle(const std::string& method, const std::string& path, const std::string& body,
               const std::string& authorization);
  // Call serves one request as the bootstrap administrator, without a token.
  Reply Call(const std::string& method, const std::string& path, const boost::json::value& body);

  // Accounts and tokens for start-up and tests.
  std::string AddUser(const std::string& email, const std::string& password, bool platformAdmin);
  std::string UserID(const std::string& email) const;  // "" when unknown
  // Registers secret as a token of the account; returns the token's id.
  std::string AddToken(const std::string& userID, const std::string& name,
                       const std::string& secret, int expiresInDays);
  // SetToken registers secret as the account's token called name, in place
  // of the one it held under that name.
  void SetToken(const std::string& userID, const std::string& name, const std::string& secret);
  // A fresh random token secret with the CLI's prefix.
  static std::string NewSecret();
  // EnsureUser: the identifier of the account with that e-mail, made
  // through the API's handler (with a random password) when there is none;
  // admin makes it a platform administrator, also when it exists.
  std::string EnsureUser(const std::string& email, bool admin);

  void Shift(std::chrono::seconds by) { offset_ += by; }
  TimePoint Now() const;

  // Changes: a count that moves whenever the records change (a write that
  // succeeded, a build that changed its phase), so a caller that keeps them
  // knows when to save.
  unsigned long long Changes() const { return changes_; }

  std::string IdOf(const std::string& collectionPath, const std::string& name) const;
  boost::json::array List(const std::string& collectionPath) const;

  void LoadSample();
  void LoadRecords(int n);

  // The records as the content of a state file (state.h), and back. Restore
  // throws tr::Error, naming the key path, for content that does not hold
  // together, and then changes nothing.
  boost::json::object Save() const;
  void Restore(const boost::json::object& state);

  // The bootstrap administrator's identifier.
  const std::string& AdminID() const { return adminID_; }

 private:
  using Record = boost::json::object;
  using Records = std::vector<Record>;

  struct Caller {
    const Record* user = nullptr;
    std::string id;
    bool admin = false;
  };
  struct TokenSecret {
    std::string hash, userID;
    std::optional<TimePoint> expires;
  };
  struct BuildState {
    std::string projectID, applicationID;
    TimePoint started{};
    int polls = 0;  // the stage the phase has reached (see WriteLog)
    bool fails = false;
    bool done = false;
    int stages = 0;  // log stages written so far (see WriteLog)
    std::string log;
  };

  // RevokeTokens removes the tokens which picks, and their secrets' hashes.
  void RevokeTokens(const std::function<bool(const Record&)>& which);

  // Routing.
  Reply Route(const std::string& method, const std::vector<std::string>& seg,
              const std::string& body, const Caller* caller, const std::string& authorization);
  Caller Authenticate(const std::string& authorization);

  // Time stamps: strictly increasing texts of Now().
  std::string Stamp();

  // Collections: "users", "tenants", ..., and "{project id}/{endpoint}"; by
  // row, a platform kind's collection and a project kind's in project pid.
  Records& Col(const std::string& key) { return cols_[key]; }
  Records& Col(const KindRow& kind) { return cols_[std::string(kind.plural)]; }
  Records& Col(const std::string& pid, const KindRow& kind) {
    return cols_[pid + "/" + std::string(kind.plural)];
  }
  const Records* FindCol(const std::string& key) const;
  Record* FindByID(Records& c, std::string_view id);
  const Record* FindByID(const Records& c, std::string_view id) const;
  Record* FindUser(std::string_view id) { return FindByID(Col("users"), id); }
  const Record* FindUserByEmail(std::string_view email) const;

  // Access.
  std::string ProjectRole(const Caller& c, const Record& project) const;
  Record& AccessProject(const Caller& c, const std::string& pid, int level);
  void RequireAdmin(const Caller& c) const;
  Record View(const Caller& c, const KindRow& kind, const Record& r) const;
  Record RawView(const Caller& c, const KindRow& kind, const Record& r) const;
  boost::json::array ViewAll(const Caller& c, const KindRow& kind, const Records& rs) const;

  // Platform kinds.
  Reply Session(const Caller& c);
  Reply Administration(const Caller& c);
  Reply Settings(const Caller& c, const std::string& method, const std::string& body);
  Reply Tokens(const Caller& c, const std::string& method, const std::string& body);
  Reply PlatformKind(const Caller& c, const KindRow& kind, const std::string& method,
                     const std::string& body);
  void FillPlatformRecord(const KindRow& kind, Record& r, const Record& body, bool creating);
  void CheckUnique(const KindRow& kind, const Records& c, const std::string& name,
                   const std::string& selfID, const std::string& where) const;
  void RemovePlatformRecord(const KindRow& kind, const std::string& id);

  // Projects and project kinds.
  Reply Projects(const Caller& c, const std::string& method, const std::string& body);
  Reply Project(const Caller& c, const std::string& pid, const std::string& method,
                const std::string& body);
  Reply Members(const Caller& c, const std::string& pid, const std::string& method,
                const std::string& body);
  Reply ProjectCollection(const Caller& c, const std::string& pid, const KindRow& kind,
                          const std::string& method, const std::string& body);
  Reply ProjectRecord(const Caller& c, const std::string& pid, const KindRow& kind,
                      const std::string& id, const std::string& method, const std::string& body);
  void FillProjectRecord(const std::string& pid, const KindRow& kind, Record& r,
                         const Record& body, bool creating);
  void RemoveProject(const std::string& pid);

  // Delivery.
  Reply StartBuild(const Caller& c, const std::string& pid, const std::string& appID,
                   const std::string& body);
  // Advance moves a build to the phase of poll number polls (never back);
  // CatchUp moves every unfinished build to where the clock has taken it.
  void Advance(Record& build, BuildState& st, int polls);
  void CatchUp();
  int StagesPerPhase() const;
  void WriteLog(const Record& build, BuildState& st, int upto);
  std::string ImageOf(const std::string& pid, const std::string& appID, const std::string& commit);
  Reply BuildLogs(const Caller& c, const std::string& pid, const std::string& id);
  Reply ReleaseAction(const Caller& c, const std::string& pid, const std::string& id,
                      const std::string& action);
  Record& CreateRelease(const std::string& pid, const Record& app, const std::string& image,
                        const std::string& buildID, const std::string& rollbackOf);
  void Deploy(const std::string& pid, Record& release);

  BuildPace pace_;
  unsigned long long changes_ = 0;
  std::chrono::seconds offset_{0};
  TimePoint lastStamp_{};
  std::string adminID_;
  std::map<std::string, Records> cols_;
  std::map<std::string, TokenSecret> tokens_;          // by token id
  std::map<std::string, std::string> tokenByHash_;     // hash -> token id
  std::map<std::string, std::string> passwords_;       // user id -> salted hash
  std::map<std::string, Record> hidden_;               // secret values, credentials, key material
  std::map<std::string, BuildState> builds_;           // by build id
  std::map<std::string, int> counters_;                // build and release numbers per application
  Record settings_;
  size_t requests_ = 0;
};

}  // namespace tr::emulator
