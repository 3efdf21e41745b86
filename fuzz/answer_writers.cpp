// Fuzz target: the answer decoder and every writer.
//
// The input is an answer body. Whatever it holds:
//  - decoded in pieces as it arrives (client::StreamDecoder), it gives exactly
//    what decoding it whole gives: the same value or the same error;
//  - when it decodes to a list, its elements handed one by one to the json
//    and yaml printers (render::MakePrinter) print the document of the whole
//    list, in both key orders;
//  - render::Visible shows it without a control byte (C0, DEL, C1) and as
//    valid UTF-8; with keepLineFeeds the line feeds, and only they, stay.
// When it decodes (client::DecodeJSON), the value is written in both key
// orders, texts exactly (URLs::Exact), as
//  - JSON, indented and compact (WriteJSON) and as a document: it decodes back
//    to the same value, with the objects' keys in the order asked for; the
//    text holds no control byte but the line breaks of the indentation (and
//    DEL, which JSON leaves as it is and a terminal ignores);
//  - YAML (WriteYAML and the document): yaml-cpp loads it, and converted the
//    way manifests are typed (yaml::ToJSON) it is the same value, keys in the
//    order asked for. A text the writer leaves plain must therefore type as
//    that text again, so no exception is made for texts;
//  - the documents shown (render::Document) are those texts with the password
//    of every URL hidden (URLs::Hidden), and hold no password;
//  - a table of its members (render::Columns over render::Text): one line
//    per row plus the header line, no control byte, valid UTF-8.
//
// Numbers compare by value, which is by design: JSON has one kind of number
// and the platform reads every number as a 64-bit float, so the writers print
// a double in its shortest round-trip form and a whole one without a fraction
// (1.0 prints 1 and reads back as the integer 1; -0.0 prints -0 and reads back
// as 0; 184467000006672096.0 prints 184467000006672100, which reads back as
// an integer that is that double once read as one). Integers of any size
// print exactly. A value that changes anywhere else, a key order not kept,
// or a document that does not load, is a fault.
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "checks.h"
#include "base/error.h"
#include "base/yaml_value.h"
#include "client/decode.h"
#include "render/render.h"
#include "render/printer.h"

namespace {

namespace json = boost::json;
using tr::render::KeyOrder;

using tr::fuzz::check;
using tr::fuzz::fail;
using tr::fuzz::same;
using tr::fuzz::validUTF8;

// noControls: s holds no C0 control but the line feed (when allowed), no DEL
// (unless allowed) and no C1 control (U+0080 to U+009F, C2 80 to C2 9F in
// UTF-8).
bool noControls(std::string_view s, bool lineFeeds, bool del = false) {
  for (size_t i = 0; i < s.size(); ++i) {
    auto b = static_cast<unsigned char>(s[i]);
    if (b == '\n' && lineFeeds) continue;
    if (b == 0x7F && del) continue;
    if (b < 0x20 || b == 0x7F) return false;
    if (b == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) <= 0x9F) return false;
  }
  return true;
}

// ordered: v with the keys of every object in the order a writer puts them.
json::value ordered(const json::value& v, KeyOrder order) {
  if (const auto* a = v.if_array()) {
    json::array out;
    for (const auto& e : *a) out.push_back(ordered(e, order));
    return out;
  }
  const auto* o = v.if_object();
  if (!o) return v;
  std::vector<const json::key_value_pair*> members;
  for (const auto& kv : *o) members.push_back(&kv);
  if (order == KeyOrder::Sorted) {
    std::sort(members.begin(), members.end(),
              [](const auto* x, const auto* y) { return x->key() < y->key(); });
  }
  json::object out;
  for (const auto* kv : members) out.emplace(kv->key(), ordered(kv->value(), order));
  return out;
}

void checkVisible(std::string_view input) {
  std::string shown = tr::render::Visible(input);
  check(noControls(shown, false), "Visible left a control byte", shown);
  check(validUTF8(shown), "Visible output is not UTF-8", shown);
  std::string lines = tr::render::Visible(input, true);
  check(noControls(lines, true), "Visible(keepLineFeeds) left a control byte", lines);
  check(validUTF8(lines), "Visible(keepLineFeeds) output is not UTF-8", lines);
  check(std::count(lines.begin(), lines.end(), '\n') == std::count(input.begin(), input.end(), '\n'),
        "Visible(keepLineFeeds) changed the number of lines", lines);
}

// noPassword: no text of v (a key or a value) is a URL whose user
// information holds a password.
bool noPassword(const json::value& v) {
  if (const auto* s = v.if_string()) return !tr::render::HasPassword(*s);
  if (const auto* a = v.if_array()) {
    for (const auto& e : *a)
      if (!noPassword(e)) return false;
    return true;
  }
  if (const auto* o = v.if_object()) {
    for (const auto& kv : *o)
      if (tr::render::HasPassword(kv.key()) || !noPassword(kv.value())) return false;
  }
  return true;
}

void checkJSON(const json::value& v, KeyOrder order) {
  const json::value want = ordered(v, order);
  for (bool indent : {true, false}) {
    std::string text = tr::render::WriteJSON(v, order, indent, tr::render::URLs::Exact);
    // JSON escapes the C0 and C1 controls; DEL, which a terminal ignores,
    // stays as it is, as JSON allows.
    check(noControls(text, indent, true), "JSON holds a control byte", text);
    check(validUTF8(text), "JSON is not UTF-8", text);
    json::value back;
    try {
      back = tr::client::DecodeJSON(text);
    } catch (const tr::Error& e) {
      fail(e.what(), text);
    }
    check(same(want, back, true), "JSON reads back as another value", text);
  }
  // What is shown hides every password a URL holds, and nothing else.
  std::ostringstream doc;
  tr::render::Document(doc, tr::render::Format::Json, v, order);
  check(doc.str() == tr::render::WriteJSON(v, order, true) + "\n",
        "the JSON document differs from WriteJSON", doc.str());
  try {
    check(noPassword(tr::client::DecodeJSON(doc.str())), "a shown document holds a password",
          doc.str());
  } catch (const tr::Error& e) {
    fail(e.what(), doc.str());
  }
}

void checkYAML(const json::value& v, KeyOrder order) {
  std::string text = tr::render::WriteYAML(v, order, tr::render::URLs::Exact);
  check(!text.empty() && text.back() == '\n', "YAML does not end in a line break", text);
  check(noControls(text, true), "YAML holds a control byte", text);
  check(validUTF8(text), "YAML is not UTF-8", text);
  std::ostringstream doc;
  tr::render::Document(doc, tr::render::Format::Yaml, v, order);
  check(doc.str() == tr::render::WriteYAML(v, order), "the YAML document differs from WriteYAML",
        doc.str());
  json::value back;
  try {
    back = tr::yaml::ToJSON(YAML::Load(text));
  } catch (const YAML::Exception& e) {
    fail(e.what(), text);
  } catch (const tr::Error& e) {
    fail(e.what(), text);
  }
  check(same(ordered(v, order), back, true), "YAML reads back as another value", text);
}

void checkTable(const json::value& v) {
  std::vector<std::vector<std::string>> rows;
  if (const auto* o = v.if_object()) {
    for (const auto& kv : *o) rows.push_back({std::string(kv.key()), tr::render::Text(kv.value())});
  } else if (const auto* a = v.if_array()) {
    for (const auto& e : *a) rows.push_back({"-", tr::render::Text(e)});
  } else {
    rows.push_back({"", tr::render::Text(v)});
  }
  std::ostringstream out;
  tr::render::Columns(out, {"key", "value"}, rows);
  std::string table = out.str();
  check(noControls(table, true), "the table holds a control byte", table);
  check(validUTF8(table), "the table is not UTF-8", table);
  check(static_cast<size_t>(std::count(table.begin(), table.end(), '\n')) == rows.size() + 1,
        "the table has another number of lines than rows", table);
}

}  // namespace

// checkPieces: the answer decoded as it arrives, in pieces, is exactly the
// answer decoded whole: the same value, or the same error.
void checkPieces(std::string_view input, const json::value* whole, const std::string& error) {
  std::vector<std::vector<size_t>> cuts = {{input.size() / 3, input.size() * 2 / 3}};
  if (input.size() <= 64) {
    std::vector<size_t> everyByte;
    for (size_t i = 1; i < input.size(); ++i) everyByte.push_back(i);
    cuts.push_back(everyByte);
  }
  for (const auto& at : cuts) {
    tr::client::StreamDecoder decoder(input.size());
    size_t from = 0;
    for (size_t cut : at) {
      decoder.feed(input.substr(from, cut - from));
      from = cut;
    }
    decoder.feed(input.substr(from));
    try {
      json::value v = decoder.finish(input);
      check(whole && v == *whole, "pieces decode to another value than the whole", input);
    } catch (const tr::Error& e) {
      check(!whole && e.message() == error, "pieces fail otherwise than the whole", input);
    }
  }

}

// checkList: the elements of a list, handed to the json and yaml printers one
// by one, print the document of the whole list.
void checkList(const json::value& v) {
  if (!v.is_array()) return;
  for (auto f : {tr::render::Format::Json, tr::render::Format::Yaml}) {
    for (KeyOrder order : {KeyOrder::Sorted, KeyOrder::Declared}) {
      tr::render::View view;
      view.order = order;
      std::ostringstream got, err, want;
      auto printer = tr::render::MakePrinter(f, view, {}, got, err);
      for (const auto& e : v.get_array()) printer->add(e);
      printer->end();
      tr::render::Document(want, f, v, order);
      check(got.str() == want.str(), "the printer of a list writes another document", got.str());
    }
  }
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  checkVisible(input);

  json::value v;
  try {
    v = tr::client::DecodeJSON(input);
  } catch (const tr::Error& e) {
    checkPieces(input, nullptr, e.message());
    return 0;  // refused answers are the decoder's own business
  }
  checkPieces(input, &v, "");
  checkList(v);
  for (KeyOrder order : {KeyOrder::Sorted, KeyOrder::Declared}) {
    checkJSON(v, order);
    checkYAML(v, order);
  }
  checkTable(v);
  return 0;
}
