/*
 * Answers the emulated REST API from records held in memory: Handle serves a client known by its
 * bearer token, Call runs a request as the bootstrap administrator, and both go through Route.
 * Route checks address and method against the table of kinds and passes on to a handler, which
 * checks rights and body, changes the collections and answers through View. Collections are keyed
 * by plural, or by project id and plural as in p1/hosts. Secret material sits apart in hidden_,
 * passwords_ and tokens_ under the record's id, so removing a record must clear these too.
 * Refusals are thrown and become error answers in Handle and Call, hence checks come before
 * writes.
 */
#include "platform.h"

#include <algorithm>

#include "client/client.h"
#include "emulator.h"

namespace tr::emulator {

namespace json = boost::json;

namespace {

// SplitPath cuts the path at "/", without the leading empty segment and one
// trailing empty segment: /projects/ is /projects, while an empty identifier
// in the middle (/projects//hosts) stays visible.
std::vector<std::string> SplitPath(const std::string& path) {
  // For /projects/ the loop yields projects and an empty text, which is dropped at the end; a lone
  // slash and an empty path both give no segments. Only one empty segment is dropped, so
  // /projects// still keeps one.
  std::vector<std::string> seg;
  size_t start = (!path.empty() && path[0] == '/') ? 1 : 0;
  while (true) {
    size_t slash = path.find('/', start);
    if (slash == std::string::npos) {
      seg.push_back(path.substr(start));
      break;
    }
    seg.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  if (!seg.empty() && seg.back().empty()) seg.pop_back();
  return seg;
}

bool OneOf(const std::string& v, std::initializer_list<const char*> options) {
  for (const char* o : options) {
    if (v == o) return true;
  }
  return false;
}

// Ranks roles so that a handler can ask for a minimum: 1 reads in a project, 2 changes its
// records, 3 manages the project and its members. Any other role that is not empty counts as 1, so
// viewer needs no line here.
int RoleLevel(const std::string& role) {
  if (role == "platform-admin" || role == "tenant-admin") return 3;
  if (role == "developer") return 2;
  return role.empty() ? 0 : 1;
}

// Without a body the reply holds a JSON null, as the 204 answers to deletions do.
Reply Answer(int status, json::value body = nullptr) {
  Reply r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

// The message key is left out when there is nothing to tell, so its presence always means a text.
json::object Status(const std::string& phase, const std::string& message = "") {
  json::object s{{"phase", phase}};
  if (!message.empty()) s["message"] = message;
  return s;
}

// DomainCovers: a certificate's domain names the host exactly, or is a
// wildcard over one label.
bool DomainCovers(const std::string& domain, const std::string& host) {
  if (SameName(domain, host)) return true;
  if (domain.rfind("*.", 0) == 0) {
    // *.example.com covers web.example.com, because what follows the host's first dot equals what
    // follows the asterisk and its dot. It covers neither a.b.example.com, where b.example.com is
    // compared, nor example.com itself.
    auto dot = host.find('.');
    return dot != std::string::npos && SameName(host.substr(dot + 1), domain.substr(2));
  }
  return false;
}

// True for the zone itself and for names at any depth below it. The character before the suffix
// must be a dot: web.apps.example.com is inside apps.example.com, while myapps.example.com ends in
// the same text but has a y there and is not.
bool InZone(const std::string& zone, const std::string& host) {
  std::string h = Lower(host), z = Lower(zone);
  if (h == z) return true;
  return h.size() > z.size() && h.compare(h.size() - z.size(), z.size(), z) == 0 &&
         h[h.size() - z.size() - 1] == '.';
}

// Counts control characters as blanks too. The cast matters where char is signed: the bytes of
// non-ASCII text would be negative there and pass for blanks.
bool HasBlank(const std::string& s) {
  return std::any_of(s.begin(), s.end(),
                     [](char ch) { return static_cast<unsigned char>(ch) <= ' '; });
}

// Checked readers of spec keys; messages name the key as spec.KEY.
void SpecChoice(const json::object& spec, const char* key,
                std::initializer_list<const char*> options, const char* wording) {
  // A missing or null key passes, as in the readers below, so a caller that requires a key has to
  // check for that itself.
  auto* v = spec.if_contains(key);
  if (!v || v->is_null()) return;
  if (!v->is_string() || !OneOf(std::string(v->as_string()), options)) {
    Fail(400, std::string("spec.") + key + " must be " + wording);
  }
}

void SpecInteger(const json::object& spec, const char* key, long long lo, long long hi) {
  auto* v = spec.if_contains(key);
  if (!v || v->is_null()) return;
  // A JSON number may be held as signed, unsigned or floating point, so each form is compared with
  // the range. 8080.0 passes as a port because it equals its own truncation; 80.5 does not.
  bool ok = (v->is_int64() && v->as_int64() >= lo && v->as_int64() <= hi) ||
            (v->is_uint64() && v->as_uint64() <= static_cast<unsigned long long>(hi) && lo <= 0) ||
            (v->is_double() && v->as_double() == static_cast<double>(static_cast<long long>(
                                                     v->as_double())) &&
             v->as_double() >= static_cast<double>(lo) && v->as_double() <= static_cast<double>(hi));
  if (!ok) {
    Fail(400, std::string("spec.") + key + " must be a whole number between " +
                  std::to_string(lo) + " and " + std::to_string(hi));
  }
}

void SpecBool(const json::object& spec, const char* key) {
  auto* v = spec.if_contains(key);
  if (v && !v->is_null() && !v->is_bool()) {
    Fail(400, std::string("spec.") + key + " must be true or false");
  }
}

// Missing, null and blank values all come back as an empty text, so a caller needs one test for a
// key that was not really given. A value of another type is refused.
std::string SpecText(const json::object& spec, const char* key) {
  auto* v = spec.if_contains(key);
  if (!v || v->is_null()) return {};
  if (!v->is_string()) Fail(400, std::string("spec.") + key + " must be a text");
  return Trim(v->as_string());
}

// Returns the salt, a dollar sign and the digest of salt and password together. The salt is drawn
// anew on each call, so equal passwords are stored as different texts, and a comparison has to
// take the salt from the stored text.
std::string HashPassword(const std::string& password) {
  std::string salt = RandomHex(16);
  return salt + "$" + SHA256Hex(salt + password);
}

}  // namespace

// ---- set-up ---------------------------------------------------------------------

Platform::Platform(BuildPace pace) : pace_(pace) {
  if (pace_.pollsPerPhase < 0) pace_.pollsPerPhase = 0;
  // The bootstrap administrator has to exist before the first request, since Call and List act
  // under its id. Its random password is hashed and not handed out.
  adminID_ = AddUser(kAdminEmail, RandomHex(16), true);
  // The numbers are doubles on purpose: Settings reads maxRetentionSeconds with as_double, which
  // throws for a value held as an integer.
  settings_ = {{"intervalSeconds", 15.0},
               {"retentionSeconds", 7 * 86400.0},
               {"logRetentionSeconds", 3 * 86400.0},
               {"requestRetentionSeconds", 86400.0},
               {"maxRetentionSeconds", 30 * 86400.0},
               {"storageDir", "/var/lib/tessarune/observability"}};
}

// Stamps and token expiry both read this clock, so a change of offset_ shifts them together.
TimePoint Platform::Now() const { return std::chrono::system_clock::now() + offset_; }

// Two calls within the same microsecond t give t and t plus one microsecond. When the clock is set
// back, stamps go on from the last one in steps of one microsecond until the clock has caught up.
std::string Platform::Stamp() {
  TimePoint t = Now();
  // Keep creation times strictly increasing, so that newest-first orders by
  // createdAt never tie, even for records made within one microsecond.
  if (t <= lastStamp_) t = lastStamp_ + std::chrono::microseconds(1);
  lastStamp_ = t;
  return RFC3339(t);
}

// Adds the account and its password hash directly, without the checks of FillPlatformRecord: a
// duplicate or malformed address is not noticed here, so the caller must rule it out.
std::string Platform::AddUser(const std::string& email, const std::string& password,
                              bool platformAdmin) {
  std::string id = NewID();
  Col("users").push_back({{"id", id},
                          {"email", email},
                          {"platformAdmin", platformAdmin},
                          {"kind", Row(Kind::Users).kindText},
                          {"createdAt", Stamp()}});
  passwords_[id] = HashPassword(password);
  return id;
}

std::string Platform::UserID(const std::string& email) const {
  const Record* u = FindUserByEmail(email);
  return u ? Field(*u, "id") : std::string();
}

std::string Platform::NewSecret() { return std::string(client::kTokenPrefix) + RandomHex(20); }

// Registers a token in three places that must agree: the record that is shown, tokens_ by record
// id for owner and expiry, and tokenByHash_ for finding it by the secret a client sends. The
// secret itself is not kept, only its hash and its first characters. With expiresInDays of 0 or
// less the token does not expire.
std::string Platform::AddToken(const std::string& userID, const std::string& name,
                               const std::string& secret, int expiresInDays) {
  std::string id = NewID();
  std::string hash = SHA256Hex(secret);
  // A hash leads to one token, so a second registration would take the secret away from its first
  // owner. The check comes before anything is stored.
  if (tokenByHash_.count(hash)) Fail(409, "this access token is already registered");
  // The shown part is eight characters, counted after the common prefix when the secret carries
  // it; otherwise generated tokens would show mostly the same text.
  size_t keep = secret.rfind(client::kTokenPrefix, 0) == 0 ? client::kTokenPrefix.size() + 8 : 8;
  Record r{{"id", id},
           {"name", name},
           {"prefix", secret.substr(0, std::min(keep, secret.size()))},
           {"kind", Row(Kind::Tokens).kindText},
           {"userID", userID},
           {"createdAt", Stamp()}};
  TokenSecret ts{hash, userID, std::nullopt};
  if (expiresInDays > 0) {
    ts.expires = Now() + std::chrono::hours(24) * expiresInDays;
    r["expiresAt"] = RFC3339(*ts.expires);
  }
  Col("tokens").push_back(std::move(r));
  tokens_[id] = ts;
  tokenByHash_[hash] = id;
  return id;
}

// The user's token of this name goes first, so that setting the same secret again does not run
// into the duplicate check of AddToken. The new token has no expiry.
void Platform::SetToken(const std::string& userID, const std::string& name,
                        const std::string& secret) {
  RevokeTokens([&](const Record& t) { return Field(t, "userID") == userID && Field(t, "name") == name; });
  AddToken(userID, name, secret, 0);
}

// Removes the token records that which picks, together with their entries in both maps; token
// removal goes through here so that the three stay in step.
void Platform::RevokeTokens(const std::function<bool(const Record&)>& which) {
  std::erase_if(Col("tokens"), [&](const Record& t) {
    if (!which(t)) return false;
    // The hash is read from the tokens_ entry, so the index is cleaned before that entry goes. An
    // index entry left behind would make the tokens_.at in Authenticate throw.
    if (auto it = tokens_.find(Field(t, "id")); it != tokens_.end()) {
      tokenByHash_.erase(it->second.hash);
      tokens_.erase(it);
    }
    return true;
  });
}

// Returns the id of the account with this address, making it with a random password when missing.
// An existing account is raised to administrator if asked, but not lowered when admin is false,
// and its password stays. It goes through Call, so the usual checks apply, and a refusal is thrown
// again with the flag and address in front.
std::string Platform::EnsureUser(const std::string& email, bool admin) {
  auto must = [&](const Reply& r) {
    if (r.status / 100 != 2) Fail(r.status, "--user " + email + ": " + Field(r.body.as_object(), "error"));
    return Field(r.body.as_object(), "id");
  };
  const Record* u = FindUserByEmail(email);
  if (!u) {
    return must(Call("POST", "/users",
                     json::object{{"email", email}, {"password", RandomHex(16)}, {"platformAdmin", admin}}));
  }
  std::string id = Field(*u, "id");
  if (admin && !u->at("platformAdmin").as_bool()) {
    must(Call("PUT", "/users", json::object{{"id", id}, {"email", Field(*u, "email")}, {"platformAdmin", true}}));
  }
  return id;
}

// ---- lookups ----------------------------------------------------------------------

const Platform::Records* Platform::FindCol(const std::string& key) const {
  // A collection that does not exist gives null and is not created, so const methods can ask for
  // it.
  auto it = cols_.find(key);
  return it == cols_.end() ? nullptr : &it->second;
}

// The pointer leads into the collection's own storage: adding to that collection or erasing from
// it can make the pointer invalid, so look the record up again afterwards.
Platform::Record* Platform::FindByID(Records& c, std::string_view id) {
  for (auto& r : c) {
    if (Field(r, "id") == id) return &r;
  }
  return nullptr;
}

const Platform::Record* Platform::FindByID(const Records& c, std::string_view id) const {
  for (const auto& r : c) {
    if (Field(r, "id") == id) return &r;
  }
  return nullptr;
}

// Compares with SameName, as CheckUnique does, so both agree on which addresses are the same.
const Platform::Record* Platform::FindUserByEmail(std::string_view email) const {
  if (const Records* users = FindCol("users")) {
    for (const auto& u : *users) {
      if (SameName(Field(u, "email"), email)) return &u;
    }
  }
  return nullptr;
}

// Takes the address of a collection, such as /projects/p1/hosts, and compares name and e-mail
// exactly, letter case included. The first match counts; no match gives an empty text.
std::string Platform::IdOf(const std::string& collectionPath, const std::string& name) const {
  for (const auto& v : List(collectionPath)) {
    const auto& r = v.as_object();
    if (Field(r, "name") == name || Field(r, "email") == name) return Field(r, "id");
  }
  return {};
}

json::array Platform::List(const std::string& collectionPath) const {
  // Served as the administrator would see it, without advancing builds.
  auto seg = SplitPath(collectionPath);
  // /projects/p1/hosts becomes the key p1/hosts, and a single segment is the key of a platform
  // collection. A key without a collection leads to an empty list, not to an error.
  std::string key;
  if (seg.size() == 1) {
    key = seg[0];
  } else if (seg.size() == 3 && seg[0] == "projects") {
    key = seg[1] + "/" + seg[2];
  }
  json::array out;
  if (const Records* c = FindCol(key)) {
    // This caller has no user record, which works because View goes by the caller's id and admin
    // flag alone. Session does read the record and could not be given such a caller.
    Caller admin{nullptr, adminID_, true};
    const KindRow* kind = FindKind(seg.size() == 1 ? seg[0] : seg[2]);
    for (const auto& r : *c) out.push_back(kind ? View(admin, *kind, r) : r);
  }
  return out;
}

// ---- requests ---------------------------------------------------------------------

Reply Platform::Handle(const std::string& method, const std::string& path, const std::string& body,
                       const std::string& authorization) {
  // Refused requests count too. Settings derives the storage size it reports from this number;
  // requests made through Call are not in it.
  ++requests_;
  try {
    auto seg = SplitPath(path);
    if (seg.size() < 2 || seg[0] != "api" || seg[1] != "v1") {
      Fail(404, "no such endpoint: " + path + "; the API lives under /api/v1");
    }
    seg.erase(seg.begin(), seg.begin() + 2);
    Reply r = Route(method, seg, body, nullptr, authorization);
    // Counts writes that went through. Reads leave it alone, even though a read may advance a
    // build or note a token's last use.
    if (method != "GET" && method != "HEAD" && r.status / 100 == 2) ++changes_;
    return r;
  } catch (const HttpError& e) {
    return Answer(e.status, json::object{{"error", e.message}});
  }
}

// Runs a request from inside the program with the administrator as caller, past Authenticate. path
// comes without /api/v1, which Handle strips before Route. The body is turned into text and parsed
// again, so that it meets the same checks as one from a client.
Reply Platform::Call(const std::string& method, const std::string& path, const json::value& body) {
  Caller admin{FindByID(Col("users"), adminID_), adminID_, true};
  try {
    auto seg = SplitPath(path);
    Reply r = Route(method, seg, body.is_null() ? std::string() : json::serialize(body), &admin, "");
    if (method != "GET" && r.status / 100 == 2) ++changes_;
    return r;
  } catch (const HttpError& e) {
    return Answer(e.status, json::object{{"error", e.message}});
  }
}

// Follows the secret to its account: its hash gives the token's id, that id the owner and expiry,
// the owner the user record. Each failure is a 401. The user pointer in the result leads into the
// users collection and lasts only while that is unchanged; id is a copy.
Platform::Caller Platform::Authenticate(const std::string& authorization) {
  std::string h = Trim(authorization);
  if (h.empty()) Fail(401, "missing bearer token; send the header Authorization: Bearer TOKEN");
  // The scheme may be in any letter case. A header of Bearer alone has 6 characters after
  // trimming, so it is refused here and not as an unknown token.
  if (h.size() < 7 || Lower(h.substr(0, 7)) != "bearer ") {
    Fail(401, "the Authorization header must carry a bearer token");
  }
  std::string token = Trim(h.substr(7));
  auto it = tokenByHash_.find(SHA256Hex(token));
  if (token.empty() || it == tokenByHash_.end()) Fail(401, "unknown or revoked access token");
  const TokenSecret& ts = tokens_.at(it->second);
  if (ts.expires && Now() >= *ts.expires) Fail(401, "the access token has expired");
  Caller c;
  c.user = FindByID(Col("users"), ts.userID);
  if (!c.user) Fail(401, "the account of this access token no longer exists");
  c.id = ts.userID;
  c.admin = c.user->at("platformAdmin").as_bool();
  // Noted on each request that passes, reads included, and before Route calls a handler, so a
  // request refused later has still used the token.
  if (Record* tr = FindByID(Col("tokens"), it->second)) tr->insert_or_assign("lastUsedAt", Stamp());
  return c;
}

Reply Platform::Route(const std::string& method, const std::vector<std::string>& seg,
                      const std::string& body, const Caller* given,
                      const std::string& authorization) {
  // Runs before any handler looks at a record, so that timed builds do not depend on which address
  // is asked for.
  if (pace_.Timed()) CatchUp();
  // First the shape of the path and the methods it takes; then who asks.
  // A kind's addresses are /{plural}[/{id}] for a platform kind (projects
  // among them) and /projects/{id}/{plural}[/{id}[/{action}]] for a project
  // kind; its row says which of them exist and what they take.
  std::string allow;
  size_t n = seg.size();
  const std::string s0 = n > 0 ? seg[0] : std::string();
  // Set inside the conditions below. The fixed addresses leave it null, so they have to be
  // answered before the dispatch further down first uses it.
  const KindRow* kind = nullptr;
  if (n == 2 && s0 == "auth" && seg[1] == "session") {
    allow = "GET";
  } else if (n == 1 && (s0 == "cluster" || s0 == "administration")) {
    allow = "GET";
  } else if (n == 2 && s0 == "settings" && seg[1] == "observability") {
    allow = "GET, PUT";
  } else if (n <= 2 && (kind = FindKind(s0)) && kind->scope == Scope::Platform) {
    allow = n == 1 ? kind->collectionMethods : kind->recordMethods;
  } else if (n >= 3 && n <= 5 && s0 == "projects" && (kind = FindKind(seg[2])) &&
             kind->scope == Scope::Project) {
    allow = n == 3 ? kind->collectionMethods
            : n == 4 ? kind->recordMethods
                     : kind->ActionMethods(seg[4]);
  }
  // An address that exists for no kind, or not for this one, has left allow empty; that is what
  // tells a 404 from a 405.
  if (allow.empty()) {
    std::string path = "/api/v1";
    for (const auto& s : seg) path += "/" + s;
    Fail(404, "no such endpoint: " + path);
  }
  // HEAD is answered like GET by the HTTP layer.
  std::string m = method == "HEAD" ? "GET" : method;
  bool allowed = false;
  size_t start = 0;
  // Compares whole words of the list, which are parted by a comma and a blank: in GET, PUT the
  // words start at 0 and 5.
  while (start <= allow.size()) {
    size_t comma = allow.find(", ", start);
    std::string word = allow.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    allowed = allowed || word == m;
    if (comma == std::string::npos) break;
    start = comma + 2;
  }
  if (!allowed) {
    Reply r = Answer(405, json::object{{"error", "method " + method + " is not allowed here; use " +
                                                     allow}});
    r.allow = allow;
    return r;
  }

  // Who asks is settled after the address, so an unknown path or a wrong method gets its 404 or
  // 405 even without a token.
  Caller caller = given ? *given : Authenticate(authorization);

  if (s0 == "auth") return Session(caller);
  if (s0 == "cluster") {
    return Answer(200, json::object{{"connected", true},
                                    {"version", "v1.29.4"},
                                    {"message", "emulated cluster: builds and deployments run in memory"},
                                    {"buildRootlessReady", true}});
  }
  if (s0 == "administration") return Administration(caller);
  if (s0 == "settings") return Settings(caller, m, body);
  // Tokens and projects are platform kinds with access rules of their own. They must be picked out
  // before PlatformKind, which demands an administrator for every write.
  if (kind->id == Kind::Tokens) return Tokens(caller, m, body);
  if (kind->id == Kind::Projects) {
    return n == 1 ? Projects(caller, m, body) : Project(caller, seg[1], m, body);
  }
  if (kind->scope == Scope::Platform) return PlatformKind(caller, *kind, m, body);
  // Everything inside one project.
  const std::string& pid = seg[1];
  // Members have their own handler because changing them takes level 3, while the general project
  // handlers ask for 2.
  if (kind->id == Kind::Members) return Members(caller, pid, m, body);
  if (n == 3) return ProjectCollection(caller, pid, *kind, m, body);
  if (n == 4) return ProjectRecord(caller, pid, *kind, seg[3], m, body);
  if (seg[4] == "build") return StartBuild(caller, pid, seg[3], body);
  if (seg[4] == "logs") return BuildLogs(caller, pid, seg[3]);
  return ReleaseAction(caller, pid, seg[3], seg[4]);
}

// ---- access -----------------------------------------------------------------------

void Platform::RequireAdmin(const Caller& c) const {
  if (!c.admin) Fail(403, "this needs a platform administrator");
}

// Returns the first claim that holds: platform administrator, administrator of the project's
// tenant, then the role in the member list; an empty text means no access. A member's record has
// the account's id as its own, so looking up c.id there finds the membership.
std::string Platform::ProjectRole(const Caller& c, const Record& project) const {
  if (c.admin) return "platform-admin";
  if (const Records* tenants = FindCol("tenants")) {
    if (const Record* t = FindByID(*tenants, Field(project, "tenantID"))) {
      if (!c.id.empty() && Field(*t, "adminUserID") == c.id) return "tenant-admin";
    }
  }
  if (const Records* members = FindCol(Field(project, "id") + "/members")) {
    if (const Record* m = FindByID(*members, c.id)) return Field(*m, "role");
  }
  return {};
}

// The gate for work inside a project: returns the project once the caller's role reaches level. A
// missing project is a 404, no role at all a 403, and so is a role too low, as when a viewer,
// level 1, wants to change a record, level 2.
Platform::Record& Platform::AccessProject(const Caller& c, const std::string& pid, int level) {
  Record* p = FindByID(Col("projects"), pid);
  if (!p) Fail(404, "project " + Quote(pid) + " not found");
  std::string role = ProjectRole(c, *p);
  if (role.empty()) Fail(403, "you have no access to project " + Field(*p, "name"));
  if (RoleLevel(role) < level) {
    Fail(403, "the role " + role + " in project " + Field(*p, "name") + " does not allow this");
  }
  return *p;
}

namespace {

// Ordered: the record's keys in one fixed order (identity first, then spec and
// status), so that every answer reads the same way.
json::object Ordered(json::object r) {
  static const std::vector<std::string_view> order = {
      "id",          "name",          "email", "zone",      "prefix",     "userID",
      "role",        "tenantID",      "adminUserID", "platformAdmin", "kind", "createdAt",
      "lastUsedAt",  "expiresAt",     "spec",  "status"};
  json::object out;
  out.reserve(r.size());
  for (auto key : order) {
    if (auto it = r.find(key); it != r.end()) out.emplace(key, std::move(it->value()));
  }
  // The first loop moved values out but left their keys in r, so keys on the list are skipped
  // here. Keys not on it follow in their own order and are not lost.
  for (auto& kv : r) {
    if (std::find(order.begin(), order.end(), kv.key()) == order.end()) {
      out.emplace(kv.key(), std::move(kv.value()));
    }
  }
  return out;
}

}  // namespace

Platform::Record Platform::View(const Caller& c, const KindRow& kind, const Record& r) const {
  // Records are stored in answer order; only the kinds with fields that depend
  // on the caller or on other records are worked on.
  return kind.shownPerCaller ? Ordered(RawView(c, kind, r)) : r;
}

// Works on a copy, so what is computed here is shown but not stored, and the same record may look
// different to two callers.
Platform::Record Platform::RawView(const Caller& c, const KindRow& kind, const Record& r) const {
  Record v = r;
  if (kind.id == Kind::Projects) {
    v["role"] = ProjectRole(c, r);
  } else if (kind.id == Kind::Tenants) {
    v["role"] = c.admin                                 ? "platform-admin"
                : Field(r, "adminUserID") == c.id ? "tenant-admin"
                                                  : "member";
  } else if (kind.id == Kind::Members) {
    // The address is also stored with the membership, but the account's present one replaces it
    // here, so a changed e-mail shows at once. The stored one serves when the account is not
    // found.
    if (const Records* users = FindCol("users")) {
      if (const Record* u = FindByID(*users, Field(r, "id"))) v["email"] = Field(*u, "email");
    }
  } else if (kind.id == Kind::Hosts) {
    // Whether a certificate covers the host and whether its zone is allowed
    // change with other records, so they are worked out when shown.
    json::object spec = v["spec"].is_object() ? v["spec"].as_object() : json::object();
    std::string host = Field(spec, "hostname");
    bool tls = false, zoned = false;
    // Looks through the certificates of the whole platform. One that still waits for its material
    // does not count, even if its domain fits.
    if (const Records* certs = FindCol("certificates")) {
      for (const auto& cert : *certs) {
        if (cert.at("spec").as_object().at("hasCertificate").as_bool() &&
            DomainCovers(Field(cert.at("spec").as_object(), "domain"), host)) {
          tls = true;
        }
      }
    }
    if (const Records* zones = FindCol("dnszones")) {
      for (const auto& z : *zones) zoned = zoned || InZone(Field(z, "name"), host);
    }
    spec["hasCertificate"] = tls;
    v["spec"] = std::move(spec);
    v["status"] = zoned ? Status("Ready")
                        : Status("Pending", "hostname " + host +
                                                " is not inside an allowed DNS zone; ask a "
                                                "platform administrator to add the zone");
  }
  return v;
}

json::array Platform::ViewAll(const Caller& c, const KindRow& kind, const Records& rs) const {
  json::array out;
  out.reserve(rs.size());
  for (const auto& r : rs) out.push_back(View(c, kind, r));
  return out;
}

// ---- identity, totals, settings, tokens ------------------------------------------------

Reply Platform::Session(const Caller& c) {
  return Answer(200, json::object{{"user", json::object{{"id", c.id},
                                                        {"email", Field(*c.user, "email")},
                                                        {"platformAdmin", c.admin}}}});
}

Reply Platform::Administration(const Caller& c) {
  RequireAdmin(c);
  // A collection that does not exist counts as 0.
  auto count = [this](const std::string& key) {
    const Records* col = FindCol(key);
    return static_cast<int64_t>(col ? col->size() : 0);
  };
  json::object totals;
  for (const KindRow& kind : Kinds()) {
    if (kind.totalsKey.empty()) continue;
    const std::string plural(kind.plural);
    int64_t n = 0;
    if (kind.scope == Scope::Platform) {
      n = count(plural);
    } else {
      // Records of a project kind lie in one collection per project, so the total is a sum: two
      // projects with 3 and 4 records give 7.
      for (const auto& p : Col("projects")) n += count(Field(p, "id") + "/" + plural);
    }
    totals[kind.totalsKey] = n;
  }
  return Answer(200, totals);
}

Reply Platform::Settings(const Caller& c, const std::string& method, const std::string& body) {
  RequireAdmin(c);
  if (method == "PUT") {
    json::object b = ParseBody(body, true);
    double max = settings_.at("maxRetentionSeconds").as_double();
    // Changes are gathered in a copy that replaces the settings only after the last key has
    // passed, so a request refused for its third key changes nothing.
    json::object next = settings_;
    for (const char* key : {"retentionSeconds", "logRetentionSeconds", "requestRetentionSeconds"}) {
      auto* v = b.if_contains(key);
      if (!v || v->is_null()) continue;
      if (!v->is_number()) Fail(400, std::string(key) + " must be a number of seconds");
      double secs = v->to_number<double>();
      if (!(secs > 0)) Fail(400, std::string(key) + " must be a positive number of seconds");
      // A value equal to the maximum is accepted. The maximum is not among the keys read here; at
      // its starting value of 2592000 seconds the message speaks of 30 days.
      if (secs > max) {
        Fail(400, std::string(key) + " exceeds the maximum retention of " +
                      std::to_string(static_cast<long long>(max)) + " seconds (" +
                      std::to_string(static_cast<long long>(max / 86400)) + " days)");
      }
      next[key] = secs;
    }
    settings_ = std::move(next);
  }
  json::object out = settings_;
  // Computed, not measured: 48 MiB plus 1536 bytes for each request handled, this one included. At
  // 10 requests that is 50347008.
  out["storageBytes"] = static_cast<int64_t>(48 * 1024 * 1024 + 1536 * requests_);
  return Answer(200, out);
}

Reply Platform::Tokens(const Caller& c, const std::string& method, const std::string& body) {
  Records& col = Col("tokens");
  if (method == "GET") {
    json::array out;
    // An administrator sees only their own tokens here as well, though the deletion below lets
    // them revoke anyone's by id.
    for (const auto& t : col) {
      if (Field(t, "userID") == c.id) out.push_back(View(c, Row(Kind::Tokens), t));
    }
    return Answer(200, out);
  }
  json::object b = ParseBody(body, true);
  if (method == "POST") {
    std::string name = Trim(RequiredText(b, "name"));
    long long days = Integer(b, "expiresInDays", 0);
    if (days < 0 || days > 365) {
      Fail(400, "expiresInDays must be between 1 and 365, or 0 for a token that never expires");
    }
    for (const auto& t : col) {
      if (Field(t, "userID") == c.id && SameName(Field(t, "name"), name)) {
        Fail(409, "token " + Quote(name) + " already exists");
      }
    }
    std::string secret = NewSecret();
    std::string id = AddToken(c.id, name, secret, static_cast<int>(days));
    json::object out = View(c, Row(Kind::Tokens), *FindByID(col, id));
    // The secret is added to this answer alone. The stored record has just its first characters,
    // so a later read cannot return it.
    out["token"] = secret;
    return Answer(201, out);
  }
  // DELETE: revoke by id; the secret's hash goes with it.
  std::string id = RequiredText(b, "id");
  Record* t = FindByID(col, id);
  // Another account's token is answered like a missing one, so the reply does not tell that the id
  // exists.
  if (!t || (!c.admin && Field(*t, "userID") != c.id)) Fail(404, "token " + Quote(id) + " not found");
  RevokeTokens([&](const Record& r) { return Field(r, "id") == id; });
  return Answer(204);
}

// ---- platform-wide kinds -------------------------------------------------------------

Reply Platform::PlatformKind(const Caller& c, const KindRow& kind, const std::string& method,
                             const std::string& body) {
  Records& col = Col(kind);
  if (method == "GET") {
    // adminReads closes reading to everyone but administrators; writing, further down, needs one
    // for every kind handled here.
    if (kind.adminReads) RequireAdmin(c);
    if (kind.id != Kind::Tenants || c.admin) return Answer(200, ViewAll(c, kind, col));
    // Members see the tenants they administer or hold a project in.
    json::array out;
    for (const auto& t : col) {
      bool visible = Field(t, "adminUserID") == c.id;
      for (const auto& p : Col("projects")) {
        if (!visible && Field(p, "tenantID") == Field(t, "id")) visible = !ProjectRole(c, p).empty();
      }
      if (visible) out.push_back(View(c, kind, t));
    }
    return Answer(200, out);
  }
  RequireAdmin(c);
  json::object b = ParseBody(body, true);
  if (method == "POST") {
    // The id is needed before the checks, as FillPlatformRecord files passwords and certificates
    // under it. The record joins the collection only once it is filled, so a refused one is not
    // left there half done.
    Record r{{"id", NewID()}, {"kind", kind.kindText}, {"createdAt", Stamp()}};
    FillPlatformRecord(kind, r, b, true);
    col.push_back(Ordered(std::move(r)));
    return Answer(201, View(c, kind, col.back()));
  }
  std::string id = RequiredText(b, "id");
  Record* r = FindByID(col, id);
  if (!r) Fail(404, std::string(kind.singular) + " " + Quote(id) + " not found");
  if (method == "PUT") {
    // Filled as a copy, so that a refusal midway leaves the stored record as it was. Fields the
    // body does not govern, such as createdAt, carry over.
    Record next = *r;
    FillPlatformRecord(kind, next, b, false);
    *FindByID(col, id) = Ordered(std::move(next));
    return Answer(200, View(c, kind, *FindByID(col, id)));
  }
  if (kind.id == Kind::Users && id == c.id) {
    Fail(409, "you cannot delete your own account; ask another platform administrator");
  }
  RemovePlatformRecord(kind, id);
  return Answer(204);
}

// Throws a 409 when another record in c has the name. The record with selfID is passed over, so an
// update that keeps its own name is not a conflict; where is added to the message to name the
// project.
void Platform::CheckUnique(const KindRow& kind, const Records& c, const std::string& name,
                           const std::string& selfID, const std::string& where) const {
  for (const auto& r : c) {
    if (Field(r, "id") != selfID && SameName(Field(r, kind.uniqueKey), name)) {
      Fail(409, std::string(kind.singular) + " " + Quote(name) + " already exists" + where);
    }
  }
}

// Checks the body and writes it into r, which must already have its id, both for new records and
// for updates. The checks of each branch come before hidden_ or passwords_ is written, because
// those are shared state: a throw discards r but would not undo them.
void Platform::FillPlatformRecord(const KindRow& kind, Record& r, const Record& b,
                                  bool creating) {
  const std::string id = Field(r, "id");
  if (kind.id == Kind::Users) {
    std::string email = Trim(RequiredText(b, "email"));
    if (HasBlank(email) || email.find('@') == std::string::npos) {
      Fail(400, "email must be an e-mail address such as dev@example.com");
    }
    CheckUnique(kind, Col(kind), email, id, "");
    std::string password = Text(b, "password");
    if (creating && Trim(password).empty()) Fail(400, "password is required");
    r["email"] = email;
    r["platformAdmin"] = Bool(b, "platformAdmin");
    // An update without a password, or with a blank one, keeps the old hash; only creation insists
    // on one.
    if (!Trim(password).empty()) passwords_[id] = HashPassword(password);
  } else if (kind.id == Kind::Tenants) {
    std::string name = Trim(RequiredText(b, "name"));
    CheckUnique(kind, Col(kind), name, id, "");
    std::string admin = Trim(Text(b, "adminUserID"));
    // Without an adminUserID the field stays as it was, so an update can change the name alone.
    if (!admin.empty()) {
      if (!FindUser(admin)) Fail(400, "account " + Quote(admin) + " not found");
      r["adminUserID"] = admin;
    }
    r["name"] = name;
    r["status"] = Status("Active");
  } else if (kind.id == Kind::DnsZones) {
    std::string zone = Lower(Trim(RequiredText(b, "zone")));
    // The zone needs a dot inside it: apps.example.com passes, while localhost, .example.com and a
    // name with a final dot do not. front and back are reached only once a dot was found, so the
    // text is not empty there.
    if (HasBlank(zone) || zone.find('.') == std::string::npos || zone.front() == '.' ||
        zone.back() == '.') {
      Fail(400, "zone must be a DNS name such as apps.example.com");
    }
    CheckUnique(kind, Col(kind), zone, id, "");
    r["name"] = zone;
    r["zone"] = zone;
    r["status"] = Status("Ready");
  } else if (kind.id == Kind::PodFlavors) {
    std::string name = Trim(RequiredText(b, "name"));
    CheckUnique(kind, Col(kind), name, id, "");
    r["name"] = name;
    r["spec"] = Object(b, "spec");
  } else if (kind.id == Kind::Certificates) {
    std::string name = Trim(Text(b, "name"));
    std::string domain = Lower(Trim(Text(b, "domain")));
    // Name and domain can stand in for each other. Given only the name Web.example.com, the domain
    // becomes web.example.com and the name keeps its capital; given only a domain, that is the
    // name too.
    if (domain.empty()) domain = Lower(name);
    if (domain.empty()) Fail(400, "domain is required");
    if (name.empty()) name = domain;
    if (HasBlank(domain)) Fail(400, "domain must be a DNS name such as web.example.com");
    CheckUnique(kind, Col(kind), name, id, "");
    std::string cert = Text(b, "certificate"), key = Text(b, "privateKey");
    if (cert.empty() != key.empty()) Fail(400, "certificate and privateKey must be given together");
    if (!cert.empty()) {
      hidden_[id] = json::object{{"certificate", cert}, {"privateKey", key}};
    }
    // Asked of hidden_ and not of the body, so an update without the key pair still counts the one
    // uploaded before.
    bool has = hidden_.count(id) > 0;
    r["name"] = name;
    r["spec"] = json::object{{"domain", domain}, {"hasCertificate", has}};
    r["status"] = has ? Status("Ready", "serving the uploaded certificate")
                      : Status("Pending", "the platform will request a certificate for " + domain +
                                              " once its DNS points here");
  }
  (void)creating;
}

// Refuses first, while other records still depend on this one, then clears what refers to it and
// erases the record last. Since no check follows the first removal, a refusal leaves everything in
// place.
void Platform::RemovePlatformRecord(const KindRow& kind, const std::string& id) {
  // applicationRef is the spec key through which applications name records of this kind. A kind
  // without one skips the search through the applications of all projects.
  if (!kind.applicationRef.empty()) {
    for (const auto& p : Col("projects")) {
      for (const auto& a : Col(Field(p, "id"), Row(Kind::Applications))) {
        if (Field(a.at("spec").as_object(), kind.applicationRef) == id) {
          Fail(409, std::string(kind.singular) + " is used by application " + Field(a, "name") +
                        " in project " + Field(p, "name"));
        }
      }
    }
  }
  if (kind.id == Kind::Tenants) {
    for (const auto& p : Col("projects")) {
      if (Field(p, "tenantID") == id) {
        Fail(409, "tenant still has projects (" + Field(p, "name") + "); delete them first");
      }
    }
  } else if (kind.id == Kind::Users) {
    for (auto& [key, col] : cols_) {
      // Member collections have keys such as p1/members, and /members is 8 characters long.
      // Members carry the account's id as their own, so this takes the account out of every
      // project.
      if (key.size() > 8 && key.compare(key.size() - 8, 8, "/members") == 0) {
        std::erase_if(col, [&](const Record& m) { return Field(m, "id") == id; });
      }
    }
    for (auto& t : Col("tenants")) {
      if (Field(t, "adminUserID") == id) t.erase("adminUserID");
    }
    // Tokens are kept apart from the account, so they have to be revoked with it, or their records
    // and hashes would stay behind.
    RevokeTokens([&](const Record& t) { return Field(t, "userID") == id; });
    passwords_.erase(id);
  }
  hidden_.erase(id);
  std::erase_if(Col(kind), [&](const Record& r) { return Field(r, "id") == id; });
}

// ---- projects -------------------------------------------------------------------------

Reply Platform::Projects(const Caller& c, const std::string& method, const std::string& body) {
  Records& col = Col("projects");
  if (method == "GET") {
    json::array out;
    for (const auto& p : col) {
      // An administrator has a role in every project and so gets the full list; others get the
      // projects where ProjectRole finds one.
      if (!ProjectRole(c, p).empty()) out.push_back(View(c, Row(Kind::Projects), p));
    }
    return Answer(200, out);
  }
  json::object b = ParseBody(body, true);
  std::string name = Trim(RequiredText(b, "name"));
  std::string tenantID = Trim(RequiredText(b, "tenantID"));
  const Record* tenant = FindByID(Col("tenants"), tenantID);
  if (!tenant) Fail(400, "tenant " + Quote(tenantID) + " not found");
  // No RequireAdmin here, because a tenant's own administrator may create projects in it as well.
  if (!c.admin && Field(*tenant, "adminUserID") != c.id) {
    Fail(403, "only a platform administrator or the administrator of tenant " +
                  Field(*tenant, "name") + " may create projects in it");
  }
  // Project names are unique across all tenants, not within one. The new project is not in the
  // list yet, so no id has to be passed over.
  CheckUnique(Row(Kind::Projects), col, name, "", "");
  col.push_back({{"id", NewID()},
                 {"name", name},
                 {"kind", Row(Kind::Projects).kindText},
                 {"tenantID", tenantID},
                 {"createdAt", Stamp()},
                 {"status", Status("Active")}});
  return Answer(201, View(c, Row(Kind::Projects), col.back()));
}

Reply Platform::Project(const Caller& c, const std::string& pid, const std::string& method,
                        const std::string& body) {
  if (method == "GET") return Answer(200, View(c, Row(Kind::Projects), AccessProject(c, pid, 1)));
  // Level 3 for both renaming and deleting: a developer may read the project but not change it.
  AccessProject(c, pid, 3);
  if (method == "PUT") {
    json::object b = ParseBody(body, true);
    std::string name = Trim(RequiredText(b, "name"));
    // Checked before the record is touched, since the name is written in place and not into a
    // copy. The name is all that is taken from the body, so a project stays in its tenant.
    CheckUnique(Row(Kind::Projects), Col("projects"), name, pid, "");
    Record& p = *FindByID(Col("projects"), pid);
    p["name"] = name;
    return Answer(200, View(c, Row(Kind::Projects), p));
  }
  RemoveProject(pid);
  return Answer(204);
}

// Deletes the project with everything in it and refuses nothing: uses between records inside it do
// not matter, as both sides go.
void Platform::RemoveProject(const std::string& pid) {
  for (const KindRow& kind : Kinds()) {
    if (kind.scope != Scope::Project) continue;
    auto it = cols_.find(pid + "/" + std::string(kind.plural));
    if (it == cols_.end()) continue;
    // hidden_ and builds_ are keyed by record id without the project, so they have to be cleaned
    // while the records are still there to name the ids.
    for (const auto& r : it->second) {
      hidden_.erase(Field(r, "id"));
      builds_.erase(Field(r, "id"));
    }
    cols_.erase(it);
  }
  std::erase_if(Col("projects"), [&](const Record& p) { return Field(p, "id") == pid; });
}

Reply Platform::Members(const Caller& c, const std::string& pid, const std::string& method,
                        const std::string& body) {
  Record& project = AccessProject(c, pid, method == "GET" ? 1 : 3);
  Records& col = Col(pid + "/members");
  if (method == "GET") return Answer(200, ViewAll(c, Row(Kind::Members), col));
  json::object b = ParseBody(body, true);
  std::string uid = Trim(RequiredText(b, "userID"));
  Record* existing = FindByID(col, uid);
  if (method == "DELETE") {
    if (!existing) {
      Fail(404, "account " + Quote(uid) + " is not a member of project " + Field(project, "name"));
    }
    // existing points into col, so its distance from the start of the storage is the index to
    // erase.
    col.erase(col.begin() + (existing - col.data()));
    return Answer(204);
  }
  const Record* user = FindUser(uid);
  if (!user) Fail(400, "account " + Quote(uid) + " not found");
  std::string role = Trim(RequiredText(b, "role"));
  if (!OneOf(role, {"tenant-admin", "developer", "viewer"})) {
    Fail(400, "role must be tenant-admin, developer, or viewer");
  }
  // A POST for an account that is already a member changes the role and answers 200, so repeating
  // it makes no second entry. PUT does the same here but refuses an account that is not a member
  // yet.
  if (existing) {
    (*existing)["role"] = role;
    return Answer(200, View(c, Row(Kind::Members), *existing));
  }
  if (method == "PUT") {
    Fail(404, "account " + Quote(uid) + " is not a member of project " + Field(project, "name"));
  }
  // The account's id serves as the record's id, which is how the lookup above finds a member and
  // why an account appears once in a project.
  col.push_back({{"id", uid},
                 {"userID", uid},
                 {"email", Field(*user, "email")},
                 {"role", role},
                 {"kind", Row(Kind::Members).kindText},
                 {"createdAt", Stamp()}});
  return Answer(201, View(c, Row(Kind::Members), col.back()));
}

Reply Platform::ProjectCollection(const Caller& c, const std::string& pid, const KindRow& kind,
                                  const std::string& method, const std::string& body) {
  // Reading takes any role in the project, creating takes level 2, a developer or higher.
  AccessProject(c, pid, method == "GET" ? 1 : 2);
  Records& col = Col(pid, kind);
  if (method == "GET") return Answer(200, ViewAll(c, kind, col));
  json::object b = ParseBody(body, true);
  Record r{{"id", NewID()}, {"kind", kind.kindText}, {"createdAt", Stamp()}};
  // Filled before it is stored, so a refused record does not appear in the collection.
  FillProjectRecord(pid, kind, r, b, true);
  col.push_back(Ordered(std::move(r)));
  return Answer(201, View(c, kind, col.back()));
}

Reply Platform::ProjectRecord(const Caller& c, const std::string& pid, const KindRow& kind,
                              const std::string& id, const std::string& method,
                              const std::string& body) {
  Record& project = AccessProject(c, pid, method == "GET" ? 1 : 2);
  Records& col = Col(pid, kind);
  Record* r = FindByID(col, id);
  if (!r) {
    Fail(404, std::string(kind.singular) + " " + Quote(id) + " not found in project " +
                  Field(project, "name"));
  }
  if (method == "GET") {
    // Without timed builds, reading a build's own record is what moves it on, one poll each time;
    // listing the builds does not. builds_ must hold an entry for every build record, since at
    // throws when there is none.
    if (kind.id == Kind::Builds && !pace_.Timed()) {
      BuildState& st = builds_.at(id);
      Advance(*r, st, st.polls + 1);
    }
    return Answer(200, View(c, kind, *r));
  }
  if (method == "PUT") {
    json::object b = ParseBody(body, true);
    // A copy again, so that a refused update leaves the stored record whole.
    Record next = *r;
    FillProjectRecord(pid, kind, next, b, false);
    *r = Ordered(std::move(next));
    return Answer(200, View(c, kind, *r));
  }
  // DELETE: refuse to pull a record from under an application.
  for (const auto& a : Col(pid, Row(Kind::Applications))) {
    const auto& spec = a.at("spec").as_object();
    // Searching this project is enough, because FillProjectRecord accepts only repositories and
    // hosts of the application's own project.
    if (!kind.applicationRef.empty() && Field(spec, kind.applicationRef) == id) {
      Fail(409, std::string(kind.singular) + " is used by application " + Field(a, "name") +
                    "; change or delete the application first");
    }
  }
  if (kind.id == Kind::Applications) {
    // Records of the kinds marked applicationHistory name their application in spec.applicationID
    // and are removed with it, as are their entries in builds_. Erasing an id that is not in
    // builds_ does nothing.
    for (const KindRow& history : Kinds()) {
      if (!history.applicationHistory) continue;
      std::erase_if(Col(pid, history), [&](const Record& h) {
        if (Field(h.at("spec").as_object(), "applicationID") != id) return false;
        builds_.erase(Field(h, "id"));
        return true;
      });
    }
  }
  // Credentials and secret values lie outside the record and would stay in memory if only the
  // record were erased.
  hidden_.erase(id);
  col.erase(col.begin() + (r - col.data()));
  return Answer(204);
}

// Checks the body and writes name, spec and, depending on the kind, status into r. The spec is
// replaced as a whole, so a key that an update leaves out is gone afterwards; material in hidden_
// stays until new material is given. A new record must have its id already, as hidden_ is keyed by
// it.
void Platform::FillProjectRecord(const std::string& pid, const KindRow& kind, Record& r,
                                 const Record& b, bool creating) {
  const std::string id = Field(r, "id");
  const std::string projectName = Field(*FindByID(Col("projects"), pid), "name");
  std::string name = Trim(RequiredText(b, "name"));
  CheckUnique(kind, Col(pid, kind), name, id, " in project " + projectName);
  json::object spec = Object(b, "spec");
  if (kind.id == Kind::Applications) {
    std::string repo = SpecText(spec, "repositoryID");
    if (repo.empty()) Fail(400, "spec.repositoryID is required");
    if (!FindByID(Col(pid + "/repositories"), repo)) {
      Fail(400, "repository " + Quote(repo) + " not found in project " + projectName);
    }
    std::string host = SpecText(spec, "hostID");
    if (!host.empty() && !FindByID(Col(pid + "/hosts"), host)) {
      Fail(400, "host " + Quote(host) + " not found in project " + projectName);
    }
    std::string flavor = SpecText(spec, "podFlavorID");
    // Pod flavors belong to the platform, so they are looked up in its collection and not in the
    // project's, unlike the repository and host above.
    if (!flavor.empty() && !FindByID(Col("podflavors"), flavor)) {
      Fail(400, "pod flavor " + Quote(flavor) + " not found");
    }
    SpecChoice(spec, "type", {"service", "job"}, "service or job");
    SpecChoice(spec, "strategy", {"manual", "rolling", "blue-green"}, "manual, rolling, or blue-green");
    SpecInteger(spec, "port", 1, 65535);
    SpecInteger(spec, "replicas", 0, 1000);
    SpecInteger(spec, "runAsUser", 0, 2147483647);
    SpecBool(spec, "exposed");
    SpecBool(spec, "autoPromote");
    if (auto* env = spec.if_contains("environment"); env && !env->is_null() && !env->is_array()) {
      Fail(400, "spec.environment must be a list of name and value pairs");
    }
    // Only a new application starts as Pending; an update keeps the status it has reached.
    if (creating) r["status"] = Status("Pending", "waiting for the first build");
  } else if (kind.id == Kind::Repositories) {
    if (SpecText(spec, "url").empty()) Fail(400, "spec.url is required");
    SpecChoice(spec, "provider", {"github", "gitlab"}, "github or gitlab");
    SpecChoice(spec, "webhookMode", {"signed", "legacy"}, "signed or legacy");
    json::object creds = TextMap(b, "credentials");
    // An update without credentials keeps those stored before. The flag after it is worked out
    // from what is stored and overrides whatever the body's spec said.
    if (!creds.empty()) hidden_[id] = creds;
    spec["hasCredentials"] = hidden_.count(id) > 0;
    r["status"] = Status("Connected");
  } else if (kind.id == Kind::Secrets) {
    std::string type = SpecText(spec, "type");
    if (type.empty()) type = "line";
    if (!OneOf(type, {"line", "file"})) Fail(400, "spec.type must be line or file");
    SpecBool(spec, "confidential");
    json::object values = TextMap(b, "values");
    if (creating && values.empty()) Fail(400, "values are required: a secret holds at least one value");
    // Given values replace the stored set as a whole: a secret with A and B that is updated with A
    // alone keeps only A. Without values the stored set stays, and the keys below are read from it
    // again.
    if (!values.empty()) hidden_[id] = values;
    std::vector<std::string> keys;
    for (const auto& kv : hidden_[id]) keys.emplace_back(kv.key());
    // Sorted so that the list does not depend on the order in which the body gave the values.
    std::sort(keys.begin(), keys.end());
    spec["type"] = type;
    // A secret of type line is always confidential, whatever the body says; only for a file does
    // the body decide.
    spec["confidential"] = type == "line" || Bool(spec, "confidential");
    spec["keys"] = json::array(keys.begin(), keys.end());
    r["status"] = Status("Ready");
  } else if (kind.id == Kind::Hosts) {
    std::string host = Lower(SpecText(spec, "hostname"));
    if (host.empty()) Fail(400, "spec.hostname is required");
    if (HasBlank(host)) Fail(400, "spec.hostname must be a host name without blanks");
    // Host names are reserved across all projects, so CheckUnique, which sees one project's
    // collection, is not enough. The record's own id is passed over, so an update may keep its
    // hostname.
    for (const auto& p : Col("projects")) {
      for (const auto& h : Col(Field(p, "id") + "/hosts")) {
        if (Field(h, "id") != id && SameName(Field(h.at("spec").as_object(), "hostname"), host)) {
          Fail(409, "hostname " + host + " is already reserved");
        }
      }
    }
    // Puts the trimmed, lower-case form in place of what the body had, so the stored name is the
    // one that was compared.
    spec["hostname"] = host;
  }
  r["name"] = name;
  r["spec"] = std::move(spec);
}

}  // namespace tr::emulator
