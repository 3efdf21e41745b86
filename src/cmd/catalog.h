// The resource catalog: the fixed table of the platform's record kinds with
// their words, scopes, endpoints and table columns, and the lookups that turn
// what users type (kind words, project and tenant names, e-mails, record names)
// into catalog entries and identifiers, and identifiers back into names.
#pragma once

#include <cstddef>
#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cmd/app.h"

namespace tr::cmd {

// One labelled value of a detail view.
using Row = std::pair<std::string, std::string>;
using Rows = std::vector<Row>;

// column: the text of one table cell for a record listed in projectID (empty
// for platform kinds).
using column = std::function<std::string(App&, const std::string& projectID, const Record&)>;
// detail: kind-specific rows of the describe view.
using detail = std::function<Rows(App&, const std::string& projectID, const Record&)>;

struct document;  // one manifest document (manifest.h)

// What a kind's body builder works from (apply.h, payload.h).
struct payloadInput {
  client::Client& api;           // for the lookups of related records
  const std::string& projectID;  // resolved project of a project kind, else empty
  const std::string& name;       // metadata.name trimmed (certificates: maybe the domain)
  const Record* existing;        // the stored record of that name; null: to be created
  const document& doc;
};
// payloadFn builds the API body of one manifest document; throws tr::Error
// when a required value is missing or a related record is not found.
using payloadFn = std::function<Record(App&, const payloadInput&)>;

inline constexpr std::string_view kProjectScope = "project";
inline constexpr std::string_view kPlatformScope = "platform";

struct resource {
  std::string singular;              // lower case; first part of kind/name lines
  std::string plural;                // lower case; the kind's key in messages and caches
  std::vector<std::string> aliases;  // further words naming the kind
  std::string scope;                 // "project" or "platform"
  std::string endpoint;              // "applications" (project kinds) or "/tenants"
  bool readOnly = false;             // builds and releases: never written or deleted
  std::vector<std::string> headers;  // table headers, upper case
  std::vector<column> columns;       // one cell function per header
  detail details;                    // may be empty
  // How one record is addressed: empty for a record address below the
  // collection (projects and project kinds), else the key of the JSON body
  // that carries the identifier on the collection path ("userID" for members,
  // "id" for the other platform kinds).
  std::string bodyKey;

  // Manifests (apply and create):
  payloadFn payload;         // the body builder; empty when manifests cannot name the kind
  std::string refusal;       // why a manifest of this kind is refused, or empty
  std::string nameFromSpec;  // spec key whose text stands in for an empty metadata.name
  std::function<void(App&)> afterWrite;  // what a write of this kind makes stale in the run
  // How a body lands in the stored record (diff): the body keys the platform
  // never returns, and the body keys it keeps under another dotted path.
  std::vector<std::string> writeOnly;
  std::vector<std::pair<std::string, std::string>> storedAt;
  // What the platform works out from a body for the record it stores (a
  // secret's spec.keys from its values); may be empty.
  std::function<void(Record& after, const Record& body)> derived;

  bool projectScoped() const { return scope == kProjectScope; }
  // listPath: the collection path; the project identifier is placed as one
  // path segment (client::Segment) for project kinds and ignored for platform
  // kinds.
  std::string listPath(const std::string& projectID) const;
  // address: where a request about the record id goes. With bodyKey empty the
  // path is the record address; otherwise the path is the collection and the
  // request body must carry the identifier under bodyKey. In a path the
  // identifier is one segment (client::Segment).
  struct Address {
    std::string path;
    std::string bodyKey;
  };
  Address address(const std::string& projectID, const std::string& id) const;
  // label: name, else email, else zone, else id.
  std::string label(const Record& r) const;
  // matches: text equals the record's id, name, email or prefix under Unicode
  // simple case folding, untrimmed. An empty text matches nothing: a key the
  // record lacks reads as empty and must not make an arbitrary record answer.
  bool matches(const Record& r, std::string_view text) const;
};

// The fourteen kinds in their fixed order, built once and never changed.
const std::vector<resource>& catalog();

// mustResource finds a kind the program itself names, by exact plural, then
// singular. A word the catalog lacks is a defect of the caller: the program
// stops at once.
const resource& mustResource(std::string_view word);

// isID: exactly 32 characters, each 0-9 or a-f.
bool isID(std::string_view s);

// lookupName: the name of the record with identifier id in the collection
// plural of projectID, through the per-run cache; empty on any problem.
std::string lookupName(App& app, const std::string& projectID, std::string_view plural,
                       const std::string& id);

// The builders of table cells.
namespace cells {
// field: the text of the value at a dotted key path.
column field(std::string path);
// age: render::Age of the key's value.
column age(std::string key);
// stamp: render::Timestamp of the key's value.
column stamp(std::string key);
// expiry: "never" for an empty value, else as stamp.
column expiry(std::string key);
// shortened: the text at path cut to its first n bytes.
column shortened(std::string path, std::size_t n);
// relatedTo: the identifier at path turned into the name of a record of
// collection (a plural), or the identifier itself when no name is found.
column relatedTo(std::string path, std::string collection);
}  // namespace cells

// The kind-specific rows of the describe view.
Rows applicationDetails(App& app, const std::string& projectID, const Record& r);
Rows repositoryDetails(App& app, const std::string& projectID, const Record& r);
Rows buildDetails(App& app, const std::string& projectID, const Record& r);
Rows releaseDetails(App& app, const std::string& projectID, const Record& r);

// writeFields prints rows as "  label:  value", labels padded to the widest
// label of this call, "-" for an empty value.
void writeFields(std::ostream& out, const Rows& rows);

// sortedPairs: one row per key of o in ascending byte order, values in their
// text form.
Rows sortedPairs(const boost::json::object& o);

}  // namespace tr::cmd
