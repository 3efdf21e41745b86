// Fuzz target: the export writer, records in and manifests out.
//
// The first byte of the input picks a kind that export writes; the rest is
// the platform's record of that kind, as an answer body. Whatever record it
// decodes to (client::DecodeJSON), with no platform to look related names
// up in:
//  - export writes one document of it and its comment lines
//    (exportRecord, exportText) without a failure;
//  - the text reads back (parseDocuments) as exactly that one document: its
//    kind names the kind it was exported as, its metadata (name, project,
//    tenant) is the written metadata, and its spec is the written spec, value
//    for value (numbers as the writers print them, fuzz/checks.h) and key for
//    key in order;
//  - no spec key that names secret material (client/secrets.h) is written,
//    at any depth;
//  - every comment line is one line of text without a control character.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "checks.h"
#include "base/error.h"
#include "client/client.h"
#include "client/decode.h"
#include "client/secrets.h"
#include "resource/export.h"
#include "resource/manifest.h"

namespace {

namespace json = boost::json;

using tr::fuzz::check;
using tr::fuzz::same;

// noSecretKey: v holds no key that names secret material, at any depth.
bool noSecretKey(const json::value& v) {
  if (const auto* a = v.if_array()) return std::all_of(a->begin(), a->end(), noSecretKey);
  if (const auto* o = v.if_object()) {
    return std::all_of(o->begin(), o->end(), [](const auto& kv) {
      return !tr::client::SecretKey(kv.key()) && noSecretKey(kv.value());
    });
  }
  return true;
}

std::string text(const json::object& o, std::string_view key) {
  const json::value* v = o.if_contains(key);
  return v && v->is_string() ? std::string(v->get_string()) : std::string();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::vector<const tr::resource::Kind*> kinds = tr::resource::exportKinds();
  const tr::resource::Kind& kind = *kinds[data[0] % kinds.size()];
  const std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
  json::value decoded;
  try {
    decoded = tr::client::DecodeJSON(body);
  } catch (const tr::Error&) {
    return 0;
  }
  if (!decoded.is_object()) return 0;
  const tr::resource::Record& record = decoded.get_object();

  // No platform: related records keep their identifiers.
  tr::resource::Resolver resolver([]() -> tr::client::Client& { throw tr::Error("offline"); });
  const std::string projectID = kind.projectScoped() ? "5a0e0000000000000000000000000001" : "";
  const tr::resource::Exported exported =
      tr::resource::exportRecord(resolver, kind, projectID, record);
  const std::string written = tr::resource::exportText(exported);

  size_t at = 0;
  for (size_t i = 0; i < exported.byHand.size(); ++i) {
    const size_t end = written.find('\n', at);
    check(end != std::string::npos, "a comment line is missing", written);
    const std::string_view line(written.data() + at, end - at);
    check(line.starts_with("# To add by hand"), "a comment line is not one", written);
    check(std::none_of(line.begin(), line.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }),
          "a comment line holds a control character", written);
    at = end + 1;
  }
  std::vector<tr::resource::Document> docs;
  try {
    docs = tr::resource::parseDocuments(written);
  } catch (const tr::Error& e) {
    tr::fuzz::fail(e.what(), written);
  }
  check(docs.size() == 1, "the text reads back as another number of documents", written);
  const tr::resource::Document& doc = docs.front();
  check(&tr::resource::kindFor(doc.kind) == &kind, "the document names another kind", written);

  const json::object& want = exported.document;
  const json::object& metadata = want.at("metadata").as_object();
  check(doc.metadata.name == text(metadata, "name"), "the name reads back as another", written);
  check(doc.metadata.project == text(metadata, "project"), "the project reads back as another",
        written);
  check(doc.metadata.tenant == text(metadata, "tenant"), "the tenant reads back as another",
        written);
  const json::value* spec = want.if_contains("spec");
  const json::value wantSpec = spec ? *spec : json::value(json::object());
  check(same(wantSpec, doc.spec, true), "the spec reads back as another value", written);

  check(noSecretKey(doc.spec), "a key of secret material is written", written);
  return 0;
}
