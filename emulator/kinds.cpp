/*
 * Holds one constant table that describes every kind of record: its names, scope, allowed methods,
 * actions and access facts. Code elsewhere gets at a row by Kind through Row, by exact plural
 * through FindKind, by a loosely written word through KindNamed, or walks them all through Kinds.
 * The table is checked while compiling, which is what lets Row index it without a search or a
 * bounds check. Rows are never copied or changed, so pointers and references to them stay valid
 * for the whole run.
 */
#include "kinds.h"

#include <cstddef>

#include "support.h"

namespace tr::emulator {

namespace {

// Used by kinds whose PUT and DELETE go to the collection address; those rows set no
// recordMethods. Rows that do set recordMethods keep their collection to GET, or GET and POST.
constexpr std::string_view kAnyMethod = "GET, POST, PUT, DELETE";

// In Kind order: Row() indexes by it. The order also sets the order of the
// totals in GET /administration.
constexpr KindRow kKinds[] = {
    {.id = Kind::Tenants,
     .plural = "tenants",
     .singular = "tenant",
     .kindText = "Tenant",
     .scope = Scope::Platform,
     .collectionMethods = kAnyMethod,
     .shownPerCaller = true,
     .totalsKey = "tenants"},
    {.id = Kind::Users,
     .plural = "users",
     .singular = "account",
     .kindText = "User",
     .aliases = {"account", "accounts"},
     .scope = Scope::Platform,
     .collectionMethods = kAnyMethod,
     .uniqueKey = "email",
     .adminReads = true,
     .totalsKey = "users"},
    {.id = Kind::Projects,
     .plural = "projects",
     .singular = "project",
     .kindText = "Project",
     .aliases = {"proj", "projs"},
     .scope = Scope::Platform,
     .collectionMethods = "GET, POST",
     .recordMethods = "GET, PUT, DELETE",
     .shownPerCaller = true,
     .totalsKey = "projects"},
    {.id = Kind::Certificates,
     .plural = "certificates",
     .singular = "certificate",
     .kindText = "Certificate",
     .aliases = {"cert", "certs"},
     .scope = Scope::Platform,
     .collectionMethods = kAnyMethod,
     .totalsKey = "certificates"},
    {.id = Kind::DnsZones,
     .plural = "dnszones",
     .singular = "DNS zone",
     .kindText = "DNSZone",
     .aliases = {"zone", "zones"},
     .scope = Scope::Platform,
     .collectionMethods = kAnyMethod,
     .totalsKey = "dnsZones"},
    {.id = Kind::PodFlavors,
     .plural = "podflavors",
     .singular = "pod flavor",
     .kindText = "PodFlavor",
     .aliases = {"flavor", "flavors"},
     .scope = Scope::Platform,
     .collectionMethods = kAnyMethod,
     .applicationRef = "podFlavorID"},
    {.id = Kind::Tokens,
     .plural = "tokens",
     .singular = "token",
     .kindText = "Token",
     .aliases = {"accesstoken", "accesstokens"},
     .scope = Scope::Platform,
     .collectionMethods = "GET, POST, DELETE",
     .shownPerCaller = true},
    {.id = Kind::Members,
     .plural = "members",
     .singular = "member",
     .kindText = "Member",
     .aliases = {"membership", "memberships"},
     .scope = Scope::Project,
     .collectionMethods = kAnyMethod,
     .uniqueKey = "userID",
     .shownPerCaller = true},
    {.id = Kind::Applications,
     .plural = "applications",
     .singular = "application",
     .kindText = "Application",
     .aliases = {"app", "apps"},
     .scope = Scope::Project,
     .collectionMethods = "GET, POST",
     .recordMethods = "GET, PUT, DELETE",
     .actions = {{{.word = "build", .methods = "POST"}}},
     .totalsKey = "applications"},
    {.id = Kind::Repositories,
     .plural = "repositories",
     .singular = "repository",
     .kindText = "Repository",
     .aliases = {"repo", "repos"},
     .scope = Scope::Project,
     .collectionMethods = "GET, POST",
     .recordMethods = "GET, PUT, DELETE",
     .applicationRef = "repositoryID"},
    {.id = Kind::Secrets,
     .plural = "secrets",
     .singular = "secret",
     .kindText = "Secret",
     .scope = Scope::Project,
     .collectionMethods = "GET, POST",
     .recordMethods = "GET, PUT, DELETE"},
    {.id = Kind::Hosts,
     .plural = "hosts",
     .singular = "host",
     .kindText = "Host",
     .scope = Scope::Project,
     .collectionMethods = "GET, POST",
     .recordMethods = "GET, PUT, DELETE",
     .applicationRef = "hostID",
     .shownPerCaller = true},
    {.id = Kind::Builds,
     .plural = "builds",
     .singular = "build",
     .kindText = "Build",
     .scope = Scope::Project,
     .collectionMethods = "GET",
     .recordMethods = "GET",
     .actions = {{{.word = "logs", .methods = "GET"}}},
     .applicationHistory = true},
    {.id = Kind::Releases,
     .plural = "releases",
     .singular = "release",
     .kindText = "Release",
     .scope = Scope::Project,
     .collectionMethods = "GET",
     .recordMethods = "GET",
     .actions = {{{.word = "approve", .methods = "POST"}, {.word = "rollback", .methods = "POST"}}},
     .applicationHistory = true},
};

// Runs at compile time only, through the static_assert below, so a misplaced or incomplete row
// stops the build instead of giving wrong answers at run time.
constexpr bool WellFormed() {
  constexpr size_t n = sizeof(kKinds) / sizeof(kKinds[0]);
  for (size_t i = 0; i < n; ++i) {
    const KindRow& k = kKinds[i];
    // Row depends on this: Kind::Builds has the value 12, so its row must be the thirteenth.
    if (static_cast<size_t>(k.id) != i) return false;
    // Most rows leave uniqueKey out, so this also requires KindRow to give it a default that is
    // not empty. An omitted recordMethods is allowed and not checked.
    if (k.plural.empty() || k.singular.empty() || k.kindText.empty() ||
        k.collectionMethods.empty() || k.uniqueKey.empty()) {
      return false;
    }
    // FindKind returns the first match, so a repeated plural would hide the later row. Aliases are
    // not compared here; keep them distinct by hand.
    for (size_t j = 0; j < i; ++j) {
      if (kKinds[j].plural == k.plural) return false;
    }
  }
  // Releases has the value 13 and there are 14 rows. It has to stay the last Kind, so a new kind
  // goes before it, in the enumeration and in the table alike.
  return n == static_cast<size_t>(Kind::Releases) + 1;
}
static_assert(WellFormed(), "one row per Kind, in Kind order, with unique plurals and no fact left out");

}  // namespace

// For Releases, "approve" gives "POST" and "logs" gives an empty text, which means the kind has no
// such action. The test for an empty word keeps unfilled entries from matching.
std::string_view KindRow::ActionMethods(std::string_view word) const {
  for (const auto& a : actions) {
    if (!a.word.empty() && a.word == word) return a.methods;
  }
  return {};
}

// Exact and case-sensitive: "applications" finds a row, while "apps" and "Applications" give null.
const KindRow* FindKind(std::string_view plural) {
  for (const auto& k : kKinds) {
    if (k.plural == plural) return &k;
  }
  return nullptr;
}

// Accepts the plural, the kind text or an alias, whatever the case and surrounding blanks: " Apps
// " becomes "apps" and finds Applications by alias. The singular field is not consulted, so "DNS
// zone" is unknown although "DNSZone" and "zone" are found.
const KindRow* KindNamed(std::string_view word) {
  std::string w = Lower(Trim(word));
  for (const auto& k : kKinds) {
    // Only the kind text is lowered here, so plurals and aliases must be written in lower case in
    // the table or they can never match.
    if (w == k.plural || w == Lower(k.kindText)) return &k;
    for (std::string_view alias : k.aliases) {
      // Skipping empty aliases makes a blank word match nothing, since the plural and kind text
      // are never empty.
      if (!alias.empty() && w == alias) return &k;
    }
  }
  return nullptr;
}

// The argument must be a real Kind value; a number cast from elsewhere would read outside the
// table.
const KindRow& Row(Kind kind) { return kKinds[static_cast<size_t>(kind)]; }

std::span<const KindRow> Kinds() { return kKinds; }

}  // namespace tr::emulator
