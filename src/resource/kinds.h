// The kinds table: the platform's fourteen record kinds, one row each holding
// every fact the program knows about the kind: the words that name it, its
// scope and endpoint, its table columns and detail rows, how one record is
// addressed, and what manifests do with it (its body builder or the reason it
// is refused, what a write makes stale, what the platform keeps of a body).
//
// Adding a kind is one row here and, when manifests may name it, one body
// builder (payload.h). Cells, detail rows and body builders reach the
// platform only through the Resolver.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "resource/record.h"
#include "resource/resolver.h"

namespace tr::resource {

// One labelled value of a detail view.
using Row = std::pair<std::string, std::string>;
using Rows = std::vector<Row>;

// Cell: the text of one table cell (or detail row) for a record listed in
// projectID (empty for platform kinds), made from the one value at the
// dotted key path path of the record (null where the record holds none).
// A cell that names a related record (cells::relatedTo, cells::nameOf) holds
// the plural of its collection in lookup, so a listing or a detail view can
// ask for that collection along with the records; the text of every other
// cell reads its value alone, never the platform. A cell whose text is
// render::Text of its value and nothing else (cells::field) says so in
// field, so a table may take that text without making a copy of it.
struct Cell {
  std::string path;
  std::function<std::string(Resolver&, const std::string& projectID, const boost::json::value&)>
      text;
  std::string lookup = {};
  bool field = false;
  // The cell of a record: text of the value at path.
  std::string operator()(Resolver& r, const std::string& projectID, const Record& rec) const;
};
// Detail: one kind-specific row of the describe view: its label and the cell
// that makes its value. A row that names a related record has a cell that
// looks the name up (cells::nameOf), whose lookup names the collection it
// reads, so describe can ask for it along with the record, as a listing does
// for its columns. shown tells when the row appears: always, when the text of
// the value at the cell's path is not empty, or when the cell's text is not.
struct Detail {
  enum class Shown { Always, WhenSet, WhenFound };
  std::string label;
  Cell cell;
  Shown shown = Shown::Always;
};

struct Document;  // one manifest document (manifest.h)

// What a kind's body builder works from.
struct PayloadInput {
  const std::string& projectID;  // resolved project of a project kind, else empty
  const std::string& name;       // metadata.name trimmed (certificates: maybe the domain)
  const Record* existing;        // the stored record of that name; null: to be created
  const Document& doc;
};
// Payload builds the API body of one manifest document; throws tr::Error
// when a required value is missing or a related record is not found.
using Payload = std::function<Record(Resolver&, const PayloadInput&)>;
// Check refuses a document of the kind for what it holds alone, without a
// request (a user without a password); throws tr::Error.
using Check = std::function<void(const Document&)>;

enum class Scope { Project, Platform };

// A key that names a related record: manifests write the name under
// nameKey, bodies and stored records carry the identifier under idKey. For
// the kinds that keep their settings under "spec" both are spec keys; a
// tenant's administrator and a project's tenant are top-level keys of the
// record, and their exporters place the name (exporters::tenant, ::project).
// Export writes a kind after the kinds its relations name.
// A payload that reads other keys before nameKey names them in readFirst,
// in its order; the first that is set is the one resolved (a tenant's
// adminUserID, then adminUser, then adminEmail).
struct Relation {
  const char* nameKey;     // "repository"
  const char* idKey;       // "repositoryID"
  const char* collection;  // the related kind's plural: "repositories"
  std::vector<const char*> readFirst = {};

  // written: the text a document's spec gives for the related record, the
  // first set of readFirst and nameKey; empty when none is set.
  std::string written(const boost::json::object& spec) const;
};

// Write-only material the platform holds for a record and never returns:
// export names it in a comment line for adding by hand. The record holds it
// when the spec key flag is true, or always when flag is empty.
struct HeldBack {
  const char* flag;  // "hasCredentials"
  const char* line;  // "credentials: the repository's credentials"
};

// One key a manifest of a kind may hold besides those every manifest holds
// (manifestFields adds them), with what explain says of it. The spec keys
// that the typo warnings know come from here, and so do the creation
// defaults that the body builders fill in (fillDefaults). Which kind a key
// that names a record stands for comes from the kind's relations.
struct Field {
  enum class Need { No, Yes, OnCreate };
  std::string path;     // "spec.port", "metadata.tenant", "data", "credentials.password"
  std::string type;     // "string", "integer", "boolean", "list", "map of strings"
  std::string meaning;  // one line
  Need required = Need::No;
  // What a new record gets when the document leaves the key out: a value
  // (null for none), or, when it is worked out, how (byDefaultNote).
  boost::json::value byDefault = nullptr;
  std::string byDefaultNote = {};
  bool writeOnly = false;  // stored, and never returned by the platform
};

// One phase of a kind's records (status.phase), and the phases a record in
// it may move on to; a phase with none is one a record never leaves.
struct Phase {
  std::string name;
  std::vector<std::string> next = {};
};

struct Kind;

// A stored record as a manifest document (export): the document in manifest
// key order, and what the platform never returns that must be added by hand
// before the document recreates the record, one line each.
struct Exported {
  boost::json::object document;
  std::vector<std::string> byHand;
};
// Exporter turns a record of kind listed in projectID into its document.
using Exporter =
    std::function<Exported(Resolver&, const Kind&, const std::string& projectID, const Record&)>;

struct Kind {
  std::string singular{};            // lower case; first part of kind/name lines
  std::string plural{};              // lower case; the kind's key in messages and caches
  // The short words users type for the kind, each singular before its plural
  // ("app", "apps"). With the plural and the singular they are every word
  // that names the kind: parsing (kindFor), help (kindWords), completion and
  // the kind's create command read them here.
  std::vector<std::string> aliases{};
  Scope scope = Scope::Project;
  std::string endpoint{};            // "applications" (project kinds) or "/tenants"
  bool readOnly = false;             // builds and releases: never written or deleted
  std::vector<std::string> headers{};// table headers, upper case
  std::vector<Cell> columns{};       // one cell function per header
  std::vector<Detail> details{};     // kind-specific rows of describe, in order
  // How one record is addressed: empty for a record address below the
  // collection (projects and project kinds), else the key of the JSON body
  // that carries the identifier on the collection path ("userID" for members,
  // "id" for the other platform kinds).
  std::string bodyKey{};

  // Manifests (apply, diff and create):
  Payload payload{};           // the body builder; empty when manifests cannot name the kind
  std::string refusal{};       // why a manifest of this kind is refused, or empty
  std::string nameFromSpec{};  // spec key whose text stands in for an empty metadata.name
  Check check{};               // the kind's own checks that need no request; may be empty
  // The keys a manifest of the kind may hold besides the common ones
  // (manifestFields); openSpec: the platform keeps spec keys beyond these,
  // as written, so a document's spec keys go unchecked.
  std::vector<Field> fields{};
  bool openSpec = false;
  std::function<void(Resolver&)> afterWrite{};  // what a write of this kind makes stale
  // How a body lands in the stored record (diff): the body keys the platform
  // never returns, and the body keys it keeps under another dotted path.
  std::vector<std::string> writeOnly{};
  std::vector<std::pair<std::string, std::string>> storedAt{};
  // What the platform works out from a body for the record it stores (a
  // secret's spec.keys from its values); may be empty.
  std::function<void(Record& after, const Record& body)> derived{};

  // Export (export.h), the way back from a stored record to a manifest:
  std::string manifestKind{};               // the kind as manifests write it: "Application"
  std::vector<Relation> relations{};        // spec keys naming related records
  std::vector<std::string> platformKeys{};  // spec keys the platform works out
  std::vector<HeldBack> heldBack{};         // write-only material besides a secret's values
  Exporter exporter{};                      // empty: the kind is not exported

  // The phases its records go through (wait, build --wait), in the order
  // they come; empty: its records carry none.
  std::vector<Phase> phases{};

  bool projectScoped() const { return scope == Scope::Project; }
  // specKeys: every spec key a document of the kind may hold (the fields'
  // and the platform's); empty when they are not all known (openSpec, or
  // a kind manifests cannot write), and a document's spec keys go unchecked.
  std::vector<std::string> specKeys() const;
  // phase: the phase of that name (exact, case-sensitive), or null.
  const Phase* phase(std::string_view name) const;
  // leadsTo: a record in phase from may yet reach phase to (from itself
  // counts); a phase the kind does not know may lead anywhere.
  bool leadsTo(std::string_view from, std::string_view to) const;
  // ended: a known phase a record never leaves.
  bool ended(std::string_view phase) const;
  // related: the plural of the kind whose record the key at path names
  // (from relations, for spec and metadata keys), or empty.
  std::string related(std::string_view path) const;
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
  // label: name, else email, else zone, else id (the keys of kLabelKeys, in
  // order, the first that is not empty).
  static constexpr const char* kLabelKeys[] = {"name", "email", "zone", "id"};
  std::string label(const Record& r) const;
  // labelOf: the label where it is when it is a text, any other in spare.
  static std::string_view labelOf(const Record& r, std::string& spare);
  // matches: text equals the record's id, name, email or prefix under Unicode
  // simple case folding, untrimmed. An empty text matches nothing: a key the
  // record lacks reads as empty and must not make an arbitrary record answer.
  // matchRank: the index in kMatchKeys of the first key from the index from
  // on that matches, or -1; from kNameKeys on, the identifier is passed over.
  static constexpr const char* kMatchKeys[] = {"id", "name", "email", "prefix"};
  static constexpr int kNameKeys = 1;
  bool matches(const Record& r, std::string_view text) const { return matchRank(r, text) >= 0; }
  int matchRank(const Record& r, std::string_view text, int from = 0) const;
};

// The fourteen kinds in their fixed order, built once and never changed.
const std::vector<Kind>& kinds();

// kindList: the plural of every kind, in order, joined by ", ".
std::string kindList();
// kindWords: one line per kind, in order: the plural, padded to the longest
// plural, then the other words that name it (singular, then aliases), joined
// by ", "; each line ends with a line feed.
std::string kindWords();

// kindFor: the kind a user's word names (plural, singular or alias, blanks
// trimmed, case folded); else a Mistyped error listing the plurals, with the
// closest word as its suggestion.
const Kind& kindFor(std::string_view word);

// mustKind finds a kind the program itself names, by exact plural, then
// singular. A word the table lacks is a defect of the caller: the program
// stops at once.
const Kind& mustKind(std::string_view word);

// manifestFields: every key a manifest of kind may hold, as explain lists
// them: apiVersion, kind, metadata.name, metadata.project for a project
// kind, then the kind's own fields in table order. Empty for a kind that
// manifests cannot write.
std::vector<Field> manifestFields(const Kind& kind);

// fillDefaults gives the spec of a record being created the creation
// defaults of kind's spec fields (Field::byDefault) for the keys it lacks.
void fillDefaults(const Kind& kind, boost::json::object& spec);

// isID: exactly 32 characters, each 0-9 or a-f.
bool isID(std::string_view s);

// The builders of table cells.
namespace cells {
// field: the text of the value at a dotted key path.
Cell field(std::string path);
// age: render::Age of the key's value.
Cell age(std::string key);
// stamp: render::Timestamp of the key's value.
Cell stamp(std::string key);
// expiry: "never" for an empty value, else as stamp.
Cell expiry(std::string key);
// hiddenPassword: the URL at path with a password in it as *** (HidePassword).
Cell hiddenPassword(std::string path);
// shortened: the text at path cut to its first n bytes.
Cell shortened(std::string path, std::size_t n);
// relatedTo: the identifier at path turned into the name of a record of
// collection (a plural), or the identifier itself when no name is found.
Cell relatedTo(std::string path, std::string collection);
// nameOf: the name of the record of collection whose identifier is at path;
// empty when there is none or its name is not found.
Cell nameOf(std::string path, std::string collection);
// dashed: cell, its text "-" when that is blank.
Cell dashed(Cell cell);
// prefixed: the text of cell after prefix.
Cell prefixed(std::string prefix, Cell cell);
// lookedUp: the collections (plurals) the cells of columns look names up in,
// in column order, each once.
std::vector<std::string> lookedUp(const std::vector<Cell>& columns);
}  // namespace cells

// detailRows: the kind-specific rows of the describe view of a record listed
// in projectID, in the kind's order, each where its Detail::shown says.
Rows detailRows(Resolver& r, const Kind& kind, const std::string& projectID, const Record& rec);
// detailLookups: the collections (plurals) those rows look names up in for
// rec, in row order, each once: those whose identifier rec holds.
std::vector<std::string> detailLookups(const Kind& kind, const Record& rec);

// sortedPairs: one row per key of o in ascending byte order, values in their
// text form (a password in a URL as ***).
Rows sortedPairs(const boost::json::object& o);

}  // namespace tr::resource
