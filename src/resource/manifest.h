// Manifests: the documents that apply reads from files, directories and
// standard input, and that the create commands build from their flags.
//
// Reading is all-or-nothing: loadDocuments reads and parses every input before
// it returns, so a missing file or a syntax error anywhere leaves the caller
// with no document at all and nothing is written. Errors name where they come
// from: "standard input: ..." or "<file path>: line L, column C: ...".
//
// What a run reads is bounded: each input holds at most kMaxManifestInput
// bytes (a file that is not a regular file, such as a named pipe or a
// device, is refused without waiting on it), and the values of all its
// documents together at most yaml::kMaxValues, however aliases repeat them.
// A scalar that is not UTF-8 text and a key that its mapping already holds
// are refused with their position and key path ("spec.env[0].name"), never
// with the value.
//
// The values a manifest holds keep the types the YAML reader resolves for
// them (base/yaml_value.h): `port: 8080` is an integer, `port: "8080"` a text,
// `exposed: yes` the text "yes". stringValue and truthy read them the way the
// body builders need them.
#pragma once

#include <boost/json.hpp>
#include <cstddef>
#include <iosfwd>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/yaml_value.h"

namespace tr::resource {

// The only version of the manifest format; an absent or blank apiVersion is
// taken as this one.
inline constexpr std::string_view kManifestVersion = "tessarune/v1";

// Largest standard input, or file, that apply reads.
inline constexpr std::size_t kMaxManifestInput = 8 * 1024 * 1024;

// Where a record lives and what it is called.
struct Metadata {
  std::string name;     // "name": the record's name, untrimmed
  std::string project;  // "project": project kinds; empty means the default project
  std::string tenant;   // "tenant": projects; empty means spec.tenant, then the default
};

// One manifest document. Keys the record does not know are not read; the
// keys the document was written with are kept (keys, metadataKeys) so that
// the unknown ones can be pointed out (plan.h, unknownKeys).
struct Document {
  std::string apiVersion;                         // "apiVersion"
  std::string kind;                               // "kind": any word the kinds table accepts
  Metadata metadata;                              // "metadata"
  boost::json::object spec;                       // "spec": values as the reader typed them
  std::map<std::string, std::string> data;        // "data": secret values, as written
  std::map<std::string, std::string> credentials; // "credentials": write-only material
  // The top-level and metadata keys as written, in order; a key that is not
  // a text is left out. Empty for a document built in the program.
  std::vector<std::string> keys;
  std::vector<std::string> metadataKeys;
  // Where the document was read: the file path as loadDocuments found it,
  // or "standard input"; empty for a document built in the program. When
  // the input holds several documents, the document's place in its stream
  // (1 for the first, counting every document between separators) and the
  // line it starts on; 0 when it stands alone.
  std::string input;
  int place = 0;
  int line = 0;
};

// origin: how a message about doc begins, naming where it was read:
// "app.yaml: ", "stack.yaml: document 2 (line 9): ", "standard input: ";
// empty for a document built in the program.
std::string origin(const Document& doc);

// loadDocuments reads every --filename value in order ("-" is standard input,
// read from in) and returns all their documents: in argument order, within a
// directory in the order of its file paths (expandPath, recursive as given),
// within a file in stream order. Throws tr::Error for no paths, an unreadable
// input or a parse error; no document is returned then.
std::vector<Document> loadDocuments(const std::vector<std::string>& paths, std::istream& in,
                                    bool recursive = false);

// expandPath: a file stands for itself, whatever its extension; a directory
// for its files ending in .yaml, .yml or .json (any letter case), in
// ascending byte order of their names. Without recursive its subdirectories
// are passed over, and a directory that holds no manifest file but
// subdirectories is refused, naming them ("holds no manifest files, only
// the directories app, platform; name one, or pass -R"). With recursive the
// files of its subdirectories at every depth count too, each subdirectory's
// where its name falls among the entries; a link to a directory is not
// followed.
std::vector<std::string> expandPath(const std::string& path, bool recursive = false);

// parseDocuments splits one input (YAML or JSON) into its documents in stream
// order, each with its place (Document::place, line) when the stream holds
// several. Documents that name neither a kind nor an apiVersion are dropped;
// one with an apiVersion but no kind fails with "every document needs a
// kind". What get prints is refused with the way to a manifest: a record
// (an object with id and createdAt and no apiVersion) or a list of them
// ("this is a record as get prints it, not a manifest; tessarune-cli export
// application/web writes one"). An error about one document of several
// begins with its place ("document 2 (line 9): ").
std::vector<Document> parseDocuments(std::string_view bytes);

// parseDocuments drawing the values of the spec from budget, which other
// inputs of the same run share.
std::vector<Document> parseDocuments(std::string_view bytes, yaml::ValueBudget& budget);

// loadYAML: the documents of a YAML (or JSON) text, read as manifests are:
// before any document is built, a scalar that is not UTF-8 text, a key its
// mapping already holds and a document that cannot start where it does (a
// stray "," would have the reader hand out empty documents without end) are
// refused with tr::Error ("line L, column C: ..."). Bad syntax throws the
// reader's YAML::Exception.
std::vector<YAML::Node> loadYAML(const std::string& text);

// readStandardInput reads in to its end; more than limit bytes is an error
// ("standard input holds more than <limit> bytes"), never a silent cut. The
// same as tr::ReadCapped (base/input.h).
std::string readStandardInput(std::istream& in, std::size_t limit);

// ---- reading spec values ---------------------------------------------------------

// stringValue: absent or null gives ""; a text gives itself trimmed; integers
// in decimal; other numbers in their shortest decimal form; booleans "true" or
// "false"; objects and lists as compact JSON.
std::string stringValue(const boost::json::value* v);
std::string stringValue(const boost::json::object& o, std::string_view key);

// truthy: a boolean gives itself; a text gives true when, trimmed and lower
// case, it is 1, y, on, yes or true; everything else gives false.
bool truthy(const boost::json::value* v);
bool truthy(const boost::json::object& o, std::string_view key);

// mergedSpec: a new object holding the existing record's "spec" (when it is an
// object) with the document's spec copied over it, one level deep. Neither
// input is changed.
boost::json::object mergedSpec(const boost::json::object* existing,
                               const boost::json::object& spec);

// setDefault stores value under key only when the key is absent.
void setDefault(boost::json::object& spec, std::string_view key, boost::json::value value);

}  // namespace tr::resource
