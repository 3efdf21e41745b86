// Output formats, documents and the JSON writer.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <sstream>

#include "base/error.h"
#include "render/render.h"
#include "test_support.h"

namespace tr::render {
namespace {

using tr::testing::ErrorOf;

namespace json = boost::json;

// Case and surrounding blanks do not count, and a blank word means the default, Table. wide is
// accepted as another word for Table, so it has no Format of its own.
TEST(RenderParse, ReadsEveryFormatWord) {
  struct Case {
    std::string_view typed;
    Format want;
  } cases[] = {
      {"", Format::Table},       {"   ", Format::Table},  {"table", Format::Table},
      {"wide", Format::Table},   {"WIDE", Format::Table}, {"json", Format::Json},
      {"  JSON ", Format::Json}, {"yaml", Format::Yaml},  {"YML", Format::Yaml},
      {"\tyml\n", Format::Yaml}, {"name", Format::Name},  {"Name", Format::Name},
  };
  for (const auto& c : cases) EXPECT_EQ(Parse(c.typed), c.want) << Quote(c.typed);
  // Ties the two functions together: a name that FormatName returns must be one that Parse
  // accepts, for the same format.
  for (Format f : {Format::Table, Format::Json, Format::Yaml, Format::Name})
    EXPECT_EQ(Parse(FormatName(f)), f) << FormatName(f);
}

// Blanks are ignored when matching but kept in the message, so " xml " is quoted with its spaces.
// A line break inside the word is shown as \n, which keeps the message on one line. A list such as
// json,yaml counts as one unknown word.
TEST(RenderParse, RejectsOtherWordsQuotingThemAsTyped) {
  struct Case {
    std::string_view typed;
    std::string_view quoted;
  } cases[] = {
      {"csv", R"("csv")"},
      {" xml ", R"(" xml ")"},
      {"tables", R"("tables")"},
      {"js\non", R"("js\non")"},
      {"json,yaml", R"("json,yaml")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ErrorOf([&] { Parse(c.typed); }),
              "unsupported output " + std::string(c.quoted) + "; use table, json, yaml, or name");
  }
}

// A nested platform record: keys out of order at two depths, every kind of
// value, empty collections and text that needs escaping in JSON.
json::value nestedRecord() {
  return json::parse(R"({
    "spec": {"replicas": 2, "ports": [80, 443], "env": {}, "cmd": ["run", {"z": 1, "a": null}]},
    "name": "web", "id": 1, "tags": [], "ratio": 2.5, "note": null, "ready": true,
    "html": "<a & b>", "status": {"phase": "Running"}})");
}

// The context file as the program builds it: keys in declared order.
json::value contextFile() {
  // The keys are inserted out of byte order, kind before current-context and server before
  // insecure, so the output tells Declared from Sorted at both depths.
  json::object ctx;
  ctx["name"] = "lab";
  ctx["server"] = "https://platform.example.test";
  ctx["insecure"] = true;
  json::object file;
  file["apiVersion"] = "tessarune/v1";
  file["kind"] = "Config";
  file["current-context"] = "lab";
  file["contexts"] = json::array{ctx};
  return file;
}

// Returns the text only if Document succeeds; the test of a failing document needs a stream of its
// own to see what was written.
std::string document(Format f, const json::value& v, KeyOrder order = KeyOrder::Sorted) {
  std::ostringstream out;
  Document(out, f, v, order);
  return out.str();
}

TEST(RenderDocument, JsonOfNestedRecordSortsKeysAtEveryDepth) {
  EXPECT_EQ(document(Format::Json, nestedRecord()), R"({
  "html": "\u003ca \u0026 b\u003e",
  "id": 1,
  "name": "web",
  "note": null,
  "ratio": 2.5,
  "ready": true,
  "spec": {
    "cmd": [
      "run",
      {
        "a": null,
        "z": 1
      }
    ],
    "env": {},
    "ports": [
      80,
      443
    ],
    "replicas": 2
  },
  "status": {
    "phase": "Running"
  },
  "tags": []
}
)");
}

// Each level is indented by four spaces, but keys inside a list item align with the first key
// after the dash: z stands two columns right of the dash, under a.
TEST(RenderDocument, YamlOfNestedRecord) {
  std::string want = R"(html: <a & b>
id: 1
name: web
note: null
ratio: 2.5
ready: true
spec:
    cmd:
        - run
        - a: null
          z: 1
    env: {}
    ports:
        - 80
        - 443
    replicas: 2
status:
    phase: Running
tags: []
)";
  EXPECT_EQ(document(Format::Yaml, nestedRecord()), want);
  // Every format other than json prints YAML.
  EXPECT_EQ(document(Format::Table, nestedRecord()), want);
  EXPECT_EQ(document(Format::Name, nestedRecord()), want);
}

// The URL needs no quotes in YAML, as a colon separates key and value only when a blank or the
// line's end follows it.
TEST(RenderDocument, ContextFileKeepsDeclaredOrder) {
  EXPECT_EQ(document(Format::Yaml, contextFile(), KeyOrder::Declared),
            "apiVersion: tessarune/v1\n"
            "kind: Config\n"
            "current-context: lab\n"
            "contexts:\n"
            "    - name: lab\n"
            "      server: https://platform.example.test\n"
            "      insecure: true\n");
  EXPECT_EQ(document(Format::Json, contextFile(), KeyOrder::Declared),
            "{\n"
            "  \"apiVersion\": \"tessarune/v1\",\n"
            "  \"kind\": \"Config\",\n"
            "  \"current-context\": \"lab\",\n"
            "  \"contexts\": [\n"
            "    {\n"
            "      \"name\": \"lab\",\n"
            "      \"server\": \"https://platform.example.test\",\n"
            "      \"insecure\": true\n"
            "    }\n"
            "  ]\n"
            "}\n");
  // The same record as a platform object is sorted.
  EXPECT_EQ(WriteJSON(contextFile(), KeyOrder::Sorted, false),
            R"({"apiVersion":"tessarune/v1","contexts":[{"insecure":true,"name":"lab",)"
            R"("server":"https://platform.example.test"}],"current-context":"lab","kind":"Config"})");
}

// A list at the top level has no indent, unlike one under a key. The empty text is quoted in YAML,
// because an empty plain value would read back as null.
TEST(RenderDocument, EmptyAndAbsentValues) {
  struct Case {
    json::value v;
    std::string_view json, yaml;
  } cases[] = {
      {json::array{}, "[]\n", "[]\n"},
      {json::object{}, "{}\n", "{}\n"},
      {nullptr, "null\n", "null\n"},
      {"", "\"\"\n", "\"\"\n"},
      {json::array{json::array{}, json::object{}, nullptr}, "[\n  [],\n  {},\n  null\n]\n",
       "- []\n- {}\n- null\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(document(Format::Json, c.v), c.json) << json::serialize(c.v);
    EXPECT_EQ(document(Format::Yaml, c.v), c.yaml) << json::serialize(c.v);
  }
}

// JSON has no form for NaN or infinity. The number stands behind "a":1, so a writer that streamed
// as it went would already have put out the start of the object; the empty stream shows that the
// text is complete before any of it is written.
TEST(RenderDocument, JsonOfNumberThatIsNotFiniteFailsAndWritesNothing) {
  for (double d : {std::nan(""), std::numeric_limits<double>::infinity()}) {
    json::value v = json::object{{"a", 1}, {"b", json::array{d}}};
    std::ostringstream out;
    EXPECT_THROW(Document(out, Format::Json, v), Error);
    EXPECT_EQ(out.str(), "");
  }
}

TEST(RenderJSON, EscapesTexts) {
  struct Case {
    std::string_view in, want;
  } cases[] = {
      {"plain text", R"("plain text")"},
      {"a\"b\\c/d", R"("a\"b\\c/d")"},
      {"line\nnext\ttab\rcr", R"("line\nnext\ttab\rcr")"},
      {std::string_view("\x00\x01\x08\x0c\x1f", 5), R"("\u0000\u0001\u0008\u000c\u001f")"},
      {"<b>&amp;</b>", R"("\u003cb\u003e\u0026amp;\u003c/b\u003e")"},
      {"\x7f", "\"\x7f\""},
      {"csi\xc2\x9b" "2J nel\xc2\x85", R"("csi\u009b2J nel\u0085")"},  // C1 controls
      {"Équipe 東京 😀", "\"Équipe 東京 😀\""},
      {"a\u2028b\u2029", R"("a\u2028b\u2029")"},
      {"bad \xff byte \xc3", R"("bad \ufffd byte \ufffd")"},
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},  // an encoded surrogate
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WriteJSON(json::string(c.in), KeyOrder::Sorted, false), c.want) << Quote(c.in);
    // Keys are escaped the same way.
    json::object o;
    o[c.in] = 1;
    EXPECT_EQ(WriteJSON(o, KeyOrder::Sorted, false), "{" + std::string(c.want) + ":1}");
  }
}

TEST(RenderJSON, EscapesWhereverTheyStandInAText) {
  // Long texts are checked sixteen bytes at a time, and short ones (4 to 16
  // bytes) whole: what needs an escape is found at every place, the block
  // edges included, and the bytes around it are kept.
  struct Case {
    std::string_view in, want;
  } cases[] = {
      {"\"", R"(\")"}, {"\\", R"(\\)"}, {"<", R"(\u003c)"}, {"&", R"(\u0026)"},
      {"\n", R"(\n)"}, {"\x1f", R"(\u001f)"}, {"\x7f", "\x7f"}, {"é", "é"},
      {"\xff", R"(\ufffd)"}, {"\xc2\x9b", R"(\u009b)"},
  };
  for (const auto& c : cases) {
    // Positions 0 to 39 cross the edges at 16 and 32. With at = 15 the two bytes of é are bytes 15
    // and 16, one on each side of an edge.
    for (size_t at = 0; at < 40; ++at) {
      // The short tails vary how much text is left after the last full block, and 40 - at keeps
      // the plain characters at 40 in all. As at stays below 40, the subtraction cannot wrap.
      for (size_t after : {size_t(0), size_t(2), size_t(7), 40 - at}) {
        const std::string in = std::string(at, 'a') + std::string(c.in) + std::string(after, 'z');
        const std::string want =
            "\"" + std::string(at, 'a') + std::string(c.want) + std::string(after, 'z') + "\"";
        EXPECT_EQ(WriteJSON(json::string(in), KeyOrder::Sorted, false), want) << Quote(in);
      }
    }
  }
  // Texts longer than the writer's buffer, with something to escape on the
  // way, read back whole.
  std::string big;
  // Every seventh piece holds three characters to escape. 429 of those and 2571 plain pieces make
  // 429 * 3 + 2571 * 5 = 14142 bytes, and the document holds the text three times.
  for (int i = 0; i < 3000; ++i) big += i % 7 == 0 ? "<\"\n" : "text ";
  const json::value doc = json::object{{"a", big}, {"b", json::array{big, big}}};
  for (bool indent : {true, false}) {
    EXPECT_TRUE(json::parse(WriteJSON(doc, KeyOrder::Sorted, indent)) == doc);
  }
}

// Integers print in full over the signed and unsigned 64-bit ranges. Doubles take the few digits
// that still read back exactly, with an exponent from 1e21 upwards and below 0.000001: 1e20 is
// written out, 1e-7 is not.
TEST(RenderJSON, NumbersPrintExactlyAndReadBack) {
  struct Case {
    json::value v;
    std::string_view want;
  } cases[] = {
      {0, "0"},
      {-3, "-3"},
      {std::numeric_limits<int64_t>::max(), "9223372036854775807"},
      {std::numeric_limits<int64_t>::min(), "-9223372036854775808"},
      {std::numeric_limits<uint64_t>::max(), "18446744073709551615"},
      {2.0, "2"},
      {2.5, "2.5"},
      {0.1, "0.1"},
      {-0.5, "-0.5"},
      {1.0 / 3, "0.3333333333333333"},
      {123456789.125, "123456789.125"},
      {1e20, "100000000000000000000"},
      {1e21, "1e+21"},
      {1.5e300, "1.5e+300"},
      {0.000001, "0.000001"},
      {1e-7, "1e-7"},
      {-1.5e-7, "-1.5e-7"},
      {5e-324, "5e-324"},
  };
  for (const auto& c : cases) {
    std::string text = WriteJSON(c.v, KeyOrder::Sorted, true);
    EXPECT_EQ(text, c.want);
    if (c.v.is_double()) {
      // A whole double prints like an integer; either way the text must read
      // back as the same double.
      double back = 0;
      // from_chars reads the text as a double whatever it looks like, whereas the JSON parser
      // would turn "2" into an integer, which does not equal the double 2.0.
      std::from_chars(text.data(), text.data() + text.size(), back);
      EXPECT_EQ(back, c.v.get_double()) << text;
    } else {
      EXPECT_EQ(json::parse(text), c.v) << text;
    }
  }
}

TEST(RenderJSON, KeyOrder) {
  // Byte order: upper case, then _, then lower case, then bytes beyond ASCII.
  auto v = json::parse(R"({"é": 1, "b": {"y": 1, "x": 2}, "_": 3, "a": 4, "B": 5})");
  EXPECT_EQ(WriteJSON(v, KeyOrder::Sorted, false),
            R"({"B":5,"_":3,"a":4,"b":{"x":2,"y":1},"é":1})");
  EXPECT_EQ(WriteJSON(v, KeyOrder::Declared, false),
            R"({"é":1,"b":{"y":1,"x":2},"_":3,"a":4,"B":5})");

  // Objects already in order, small ones out of order and ones too large to
  // sort in place print the same way, in JSON and in YAML.
  for (int size : {2, 32, 33, 100}) {
    json::object backwards, forwards;
    std::string wantJSON, wantYAML;
    // Starting at 1000 gives all keys four digits, so byte order and number order agree; with
    // plain numbers "10" would sort before "9".
    for (int i = size - 1; i >= 0; --i) backwards[std::to_string(1000 + i)] = i;
    for (int i = 0; i < size; ++i) {
      const std::string key = std::to_string(1000 + i);
      forwards[key] = i;
      wantJSON += (i ? "," : "") + ("\"" + key + "\":" + std::to_string(i));
      // Keys that look like numbers are quoted in YAML, or they would read back as numbers instead
      // of texts.
      wantYAML += "\"" + key + "\": " + std::to_string(i) + "\n";
    }
    // The two objects differ only in the order of insertion, so sorted output must be the same for
    // both.
    for (const json::object* o : {&backwards, &forwards}) {
      EXPECT_EQ(WriteJSON(*o, KeyOrder::Sorted, false), "{" + wantJSON + "}") << size;
      EXPECT_EQ(WriteYAML(*o, KeyOrder::Sorted), wantYAML) << size;
    }
  }
}

TEST(RenderJSON, LargeListingReadsBack) {
  json::array list;
  // The angle brackets put escapes into each name. i + 0.25 is exact in binary and never whole, so
  // x comes back as the same double; a whole one would print like an integer and read back as one,
  // and the comparison would fail.
  for (int i = 0; i < 10000; ++i)
    list.push_back(json::object{{"name", "app-<" + std::to_string(i) + ">"}, {"n", i}, {"x", i + 0.25}});
  std::string text = WriteJSON(list, KeyOrder::Sorted, true);
  // EXPECT_TRUE with a short message keeps a failure from printing both documents of 10000
  // records.
  EXPECT_TRUE(json::parse(text) == json::value(list)) << "differs from what was written";
}

}  // namespace
}  // namespace tr::render
