// The record kinds the emulator serves, one row each, and the lookup by the
// plural that names a kind in request paths. A row holds every fact the
// emulator keeps about its kind: where its addresses are and which methods
// they take, the words its records and messages use, what its names are
// unique on, and how its records hang together with applications. Code that
// needs such a fact reads the row; only behaviour peculiar to one kind is
// written out where it happens, keyed on Kind.
//
// The table is the emulator's own and shares nothing with the client's list
// of kinds: the end-to-end tests check the client against it.
#pragma once

#include <array>
#include <span>
#include <string_view>

namespace tr::emulator {

// Kind names a row in code.
enum class Kind {
  Tenants,
  Users,
  Projects,
  Certificates,
  DnsZones,
  PodFlavors,
  Tokens,
  Members,
  Applications,
  Repositories,
  Secrets,
  Hosts,
  Builds,
  Releases,
};

// Scope: where a kind's collection lives, /{plural} (Platform) or
// /projects/{project id}/{plural} (Project).
enum class Scope { Platform, Project };

// An action on one record: {method} .../{plural}/{record id}/{word}.
struct KindAction {
  std::string_view word;     // empty: no action
  std::string_view methods;  // as the Allow header of a 405 spells them
};

struct KindRow {
  Kind id;
  std::string_view plural;    // the path segment, and the collection's name
  std::string_view singular;  // one record in messages: "DNS zone"
  std::string_view kindText;  // the "kind" of its records: "DNSZone"
  // Further words a manifest may name the kind by, besides its plural and its
  // kind text (in any letter case): "zone", "zones".
  std::array<std::string_view, 2> aliases = {};
  Scope scope;
  // The methods of the collection address and of the record address
  // (.../{plural}/{record id}), as the Allow header of a 405 spells them. No
  // record address (empty): PUT and DELETE name the record in the body. A
  // kind whose addresses take GET only is read-only: its records are made by
  // the platform (a build by its action, a release by a finished build).
  std::string_view collectionMethods;
  std::string_view recordMethods = {};
  std::array<KindAction, 2> actions = {};
  // The field no two records of one collection share, compared ignoring case.
  std::string_view uniqueKey = "name";
  // The key of an application's spec that refers to a record of this kind; a
  // record an application refers to cannot be deleted.
  std::string_view applicationRef = {};
  // Records of one application (their spec.applicationID), deleted with it.
  bool applicationHistory = false;
  // Whether answers are worked out per request: fields that depend on the
  // caller (a role) or on other records (a host's certificate and zone).
  bool shownPerCaller = false;
  // Whether listing the collection needs a platform administrator (other
  // callers get 403); the kind's writes need one whenever it is a platform
  // kind.
  bool adminReads = false;
  // The key of the kind's count in GET /administration (summed over projects
  // for a project kind), in table order; empty: not counted.
  std::string_view totalsKey = {};

  // The methods an action takes; empty when the kind has no such action.
  std::string_view ActionMethods(std::string_view word) const;
};

// FindKind: the row of the kind with this plural, or nullptr.
const KindRow* FindKind(std::string_view plural);
// KindNamed: the row of the kind a manifest names by word: its plural, its
// kind text or an alias, in any letter case, blanks around it ignored; or
// nullptr.
const KindRow* KindNamed(std::string_view word);
// Row: the row of a kind.
const KindRow& Row(Kind kind);
// Kinds: every row, in table order.
std::span<const KindRow> Kinds();

}  // namespace tr::emulator
