// Decoding answer bodies: bad characters cost themselves only, numbers out of
// range and nesting beyond the limit are refused.
#include "client/decode.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <sstream>
#include <vector>

#include "render/render.h"
#include "render/tape.h"

#include "test_support.h"

namespace tr::client {
namespace {

using tr::testing::ErrorOf;

const std::string kFFFD = "\xEF\xBF\xBD";

TEST(DecodeJSON, InvalidCharactersBecomeReplacementCharacters) {
  struct Case {
    std::string body, want;
  } cases[] = {
      {"\"caf\xe9\"", "caf" + kFFFD},
      // One replacement per byte that starts no valid sequence.
      {"\"\xe2\x82 x\"", kFFFD + kFFFD + " x"},
      {"\"\xed\xa0\x80\"", kFFFD + kFFFD + kFFFD},  // an encoded surrogate
      {"\"\xf4\x90\x80\x80\"", kFFFD + kFFFD + kFFFD + kFFFD},  // beyond U+10FFFF
      {"\"\xc0\xaf\"", kFFFD + kFFFD},                          // overlong
      // Escapes of surrogates without their partner; a pair stays one character.
      {R"("a\ud800b")", "a" + kFFFD + "b"},
      {R"("\udc00\ud83d")", kFFFD + kFFFD},
      {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
      // A backslash before a quote or u is not mistaken for an escape start.
      {R"("\\ud800 \")" "\xff\"", "\\ud800 \"" + kFFFD},
      {"\"ok \xc3\xa9\"", "ok \xc3\xa9"},
  };
  for (const auto& c : cases) {
    boost::json::value v;
    ASSERT_NO_THROW(v = DecodeJSON(c.body)) << c.body;
    EXPECT_EQ(std::string(v.as_string()), c.want) << c.body;
  }
  // In a listing, one bad record name costs one character, and keys are
  // repaired too.
  auto list = DecodeJSON("[{\"name\":\"good\"},{\"name\":\"b\xff" "d\",\"k\xfe\":1}]").as_array();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].at("name"), "good");
  EXPECT_EQ(std::string(list[1].at("name").as_string()), "b" + kFFFD + "d");
  EXPECT_EQ(list[1].at("k" + kFFFD), 1);
}

TEST(DecodeJSON, RefusesNumbersBeyondTheRangeOfAFloat) {
  const std::string want = "the answer holds a number beyond the range of a 64-bit float";
  for (const char* body : {"1e99999", R"([{"n":-1e400}])", R"({"a":{"b":[1,2,1.8e308]}})"}) {
    EXPECT_EQ(ErrorOf([&] { DecodeJSON(body); }), want) << body;
  }
  // The largest float and numbers too small to hold read as usual.
  EXPECT_EQ(DecodeJSON("1.7976931348623157e308").as_double(), 1.7976931348623157e308);
  EXPECT_EQ(DecodeJSON("1e-99999").as_double(), 0.0);
  EXPECT_EQ(DecodeJSON("18446744073709551615").as_uint64(), 18446744073709551615u);
}

// Every number reads as the double nearest to its text, so a value printed
// in its shortest form reads back as itself.
TEST(DecodeJSON, NumbersReadAsTheNearestDouble) {
  struct Case {
    const char* body;
    double want;
  } cases[] = {
      {"123456789012345680000", 1.2345678901234568e20},
      {"1.2345678901234568e+20", 1.2345678901234568e20},
      {"0.30000000000000004", 0.30000000000000004},
      {"5e-324", 5e-324},
      {"-1.7976931348623157e308", -1.7976931348623157e308},
  };
  for (const auto& c : cases) {
    boost::json::value v;
    ASSERT_NO_THROW(v = DecodeJSON(c.body)) << c.body;
    ASSERT_TRUE(v.is_double()) << c.body;
    EXPECT_EQ(v.as_double(), c.want) << c.body;
  }
}

TEST(DecodeJSON, RefusesNestingBeyondTheLimit) {
  auto nested = [](size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_NO_THROW(DecodeJSON(nested(kMaxJSONDepth)));
  EXPECT_EQ(ErrorOf([&] { DecodeJSON(nested(kMaxJSONDepth + 1)); }),
            "the answer nests arrays and objects deeper than 128 levels");
  EXPECT_EQ(ErrorOf([&] { DecodeJSON(nested(900)); }),
            "the answer nests arrays and objects deeper than 128 levels");
}

TEST(DecodeJSON, OtherMalformedTextSaysWhereAndWhy) {
  struct Case {
    std::string body, want;
  } cases[] = {
      {"{not json", "line 1, column 2: syntax error"},
      // Columns count characters: a bad byte is one, like the U+FFFD it becomes.
      {"[{\"name\":\"a\xff\"}", "line 1, column 15: incomplete JSON"},
      {"\xff", "line 1, column 1: syntax error"},
      {"[\"\xc3\xa9\xc3\xa9\", x]", "line 1, column 8: syntax error"},
      // A raw control character in a text stays an error, as in every decoder.
      {"\"a\x01\"", "line 1, column 3: syntax error"},
      // A bad word is located where it starts.
      {"{\n  \"a\": 1,\n  \"b\": tru\n}", "line 3, column 8: syntax error"},
      {"[1] [2]", "line 1, column 5: syntax error"},
      {"", "line 1, column 1: incomplete JSON"},
  };
  for (const auto& c : cases) EXPECT_EQ(ErrorOf([&] { DecodeJSON(c.body); }), c.want) << c.body;
}

TEST(StreamDecoder, AnySplitDecodesAsTheWholeText) {
  // Every way of cutting each text in two or three pieces gives exactly what
  // DecodeJSON gives for the whole: the value or the error.
  const std::string texts[] = {
      R"([{"name":"caf\u00e9","n":[1,2.5,-3e2,true,null]},{}])",
      "[\"a\xff\",\"\xe2\x82\"]",
      R"(["\ud800x","\ud83d\ude00"])",
      "[1,2,",
      R"({"a":1e400})",
      std::string(kMaxJSONDepth + 1, '[') + std::string(kMaxJSONDepth + 1, ']'),
      " {\"a\" : [ ] } \n",
      "[1] x",
  };
  auto outcome = [](const std::function<boost::json::value()>& f) {
    try {
      return boost::json::serialize(f());
    } catch (const tr::Error& e) {
      return "error: " + e.message();
    }
  };
  for (const std::string& text : texts) {
    const std::string want = outcome([&] { return DecodeJSON(text); });
    for (size_t i = 0; i <= text.size(); ++i) {
      for (size_t j = i; j <= text.size(); j += 5) {
        StreamDecoder d(text.size());
        d.feed(std::string_view(text).substr(0, i));
        d.feed(std::string_view(text).substr(i, j - i));
        d.feed(std::string_view(text).substr(j));
        EXPECT_EQ(outcome([&] { return d.finish(text); }), want) << text << " cut at " << i << ", " << j;
      }
    }
  }
}

// The paths a listing of applications prints in a table, and a path that
// ends inside an object another path passes through.
RecordPaths tablePaths() {
  return {"name", "spec.type", "spec.repositoryID", "spec.exposed", "status.phase", "createdAt",
          "status"};
}

// feedCut feeds text to d in three pieces, cut at i and j.
void feedCut(ListDecoder& d, std::string_view text, size_t i, size_t j) {
  d.feed(text.substr(0, i));
  d.feed(text.substr(i, j - i));
  d.feed(text.substr(j));
}

TEST(ListDecoder, KeepsOfEachRecordOnlyThePathsAndTheObjectsOnTheWay) {
  const std::string text =
      R"([{"id":"a1","name":"web","spec":{"type":"svc","port":8080,"env":[{"k":"v"}]},)"
      R"("status":{"phase":"Up","message":"ok"},"createdAt":"2025-01-01T00:00:00Z","kind":"A"},)"
      R"(null,{"spec":"flat","status":[1,2],"name":null}])";
  ListDecoder d(tablePaths());
  d.feed(text);
  std::optional<boost::json::array> list = d.finish();
  ASSERT_TRUE(list);
  // A value on the way that is not an object stands as null; a path's value
  // is whole; a null element is an empty record.
  EXPECT_EQ(boost::json::serialize(*list),
            R"([{"name":"web","spec":{"type":"svc"},"status":{"phase":"Up","message":"ok"},)"
            R"("createdAt":"2025-01-01T00:00:00Z"},{},{"spec":null,"status":[1,2],"name":null}])");
}

TEST(ListDecoder, ReadsEachRecordAsItsRowOfValuesAtThePaths) {
  // A row holds the value at each path in the order the paths were added,
  // null where the record holds none: under a value on the way that is not
  // an object, for a null element, after a duplicate key that replaced the
  // object holding it. A path inside another one reads from its value.
  const std::string text =
      R"([{"id":"a1","name":"web","spec":{"type":"svc","port":8080},"createdAt":"t1",)"
      R"("status":{"phase":"Up","message":"ok"}},)"
      R"(null,{"spec":"flat","status":[1,2],"name":null},)"
      R"({"name":"a","spec":{"type":"x"},"name":"b","spec":{"port":1},"status":{"phase":7}}])";
  RecordPaths paths;
  EXPECT_EQ(paths.add("status"), 0u);
  EXPECT_EQ(paths.add("name"), 1u);
  EXPECT_EQ(paths.add("spec.type"), 2u);
  EXPECT_EQ(paths.add("status.phase"), 3u);
  EXPECT_EQ(paths.add("name"), 1u) << "a path added again keeps its place";
  const std::string want =
      R"([[{"phase":"Up","message":"ok"},"web","svc","Up"],[null,null,null,null],)"
      R"([[1,2],null,null,null],[{"phase":7},"b",null,7]])";
  ListDecoder kept(paths.AsRows());
  kept.feed(text);
  std::optional<boost::json::array> list = kept.finish();
  ASSERT_TRUE(list);
  EXPECT_EQ(boost::json::serialize(*list), want);
  EXPECT_FALSE(RecordPaths::Whole().AsRows().rows()) << "a whole record has no row";
}

// Answers of the common kind: lists of records and nulls, with duplicate
// keys, escapes, numbers of every kind and long texts.
const std::vector<std::string>& listAnswers() {
  static const std::vector<std::string> texts = {
      "[]",
      " [ ] \n",
      R"([{"name":"caf\u00e9 \ud83d\ude00","spec":{"type":"svc","repositoryID":"r1","exposed":true,)"
      R"("replicas":2},"status":{"phase":"Running","conditions":[{"a":[1,{"b":null}]}]}},{}])",
      // Duplicate keys: the last stands, in the kept record as in the whole.
      R"([{"name":"a","spec":{"type":"x"},"name":"b","spec":{"port":1},"spec":{"type":"y"}}])",
      R"([null,{"spec":[{"type":"t"}],"status":"up"},{"spec":{"type":{"deep":[true,false]}}}])",
      // Numbers as the whole decoder reads them, in kept and skipped keys.
      R"([{"name":123456789012345680000,"spec":{"type":-0.1e-3,"exposed":18446744073709551615},)"
      R"("other":[1.5e300,-9223372036854775808]}])",
      "[{\"name\":\"" + std::string(300, 'n') + "\",\"" + std::string(300, 'k') + "\":1}]",
      // A value of another kind, or none, where the record before had one.
      R"([{"name":"first","createdAt":"x"},{"name":5,"spec":{"exposed":false}},)"
      R"({"name":"c","status":{"phase":"P"}},{"spec":{"exposed":true}}])",
      // Duplicate keys deeper down, in and out of order, and keys escaped.
      R"([{"z":{"b":1,"a":2,"b":[3],"a\u0000":4},"a":[{"k":1,"k":{"x":"\"<&>\u2028"}}],"z":{"c":0,"b":5,"c":6}}])",
      // More members than a writer sorts in place, out of order, one twice.
      [] {
        std::string record = R"({"name":"many")";
        for (int k = 40; k-- > 0;) record += ",\"k" + std::to_string(k) + "\":" + std::to_string(k);
        return "[" + record + R"(,"k7":"again"}])";
      }(),
  };
  return texts;
}

TEST(ListDecoder, AnySplitReadsWhatTheWholeAnswerHoldsAtEveryPath) {
  // Each answer cut in three pieces at every pair of places gives records
  // that hold, at every path, what the whole decoded answer holds there; read
  // as rows, handed on one by one, each row holds those values in the order
  // of the paths (a row is reused from record to record, so a value one
  // record lacks must not show the one before).
  const RecordPaths paths = tablePaths();
  const char* const read[] = {"name", "spec.type", "spec.repositoryID", "spec.exposed",
                              "status.phase", "status", "createdAt", "spec"};
  for (const std::string& text : listAnswers()) {
    const boost::json::value whole = DecodeJSON(text);
    const boost::json::array& want = whole.as_array();
    const size_t step = text.size() > 100 ? 7 : 1;
    for (size_t i = 0; i <= text.size(); ++i) {
      for (size_t j = i; j <= text.size(); j += step) {
        SCOPED_TRACE(text + " cut at " + std::to_string(i) + ", " + std::to_string(j));
        ListDecoder d(paths);
        feedCut(d, text, i, j);
        std::optional<boost::json::array> got = d.finish();
        std::vector<boost::json::value> rows;
        ListDecoder byRow(paths.AsRows(), [&](const boost::json::value& row) {
          rows.emplace_back(row, boost::json::storage_ptr());
        });
        feedCut(byRow, text, i, j);
        ASSERT_TRUE(byRow.finish());
        ASSERT_TRUE(got);
        ASSERT_EQ(got->size(), want.size());
        ASSERT_EQ(rows.size(), want.size());
        for (size_t r = 0; r < want.size(); ++r) {
          static const boost::json::object empty;
          const boost::json::object& w = want[r].is_object() ? want[r].get_object() : empty;
          for (size_t k = 0; k < paths.paths().size(); ++k) {
            EXPECT_EQ(boost::json::serialize(rows[r].as_array().at(k)),
                      boost::json::serialize(render::At(w, paths.paths()[k])))
                << "row " << r << ", " << paths.paths()[k];
          }
          ASSERT_TRUE((*got)[r].is_object());
          for (const char* p : read) {
            // "spec" is no path: only what the paths under it keep is there.
            if (std::string_view(p) == "spec") continue;
            EXPECT_EQ(boost::json::serialize(render::At((*got)[r].get_object(), p)),
                      boost::json::serialize(render::At(w, p)))
                << p;
          }
        }
      }
    }
  }
}

TEST(ListDecoder, LeavesEveryOtherAnswerToTheWholeDecode) {
  // Whatever is not a clean list of objects gives nothing, however it was
  // cut, so the caller decodes the whole text and gives its value or error.
  const std::string texts[] = {
      "[{\"name\":\"w\xff\"}]",                  // a bad byte
      "[{\"x\":\"\xe2\x82\"},{\"name\":\"a\"}]",  // a cut sequence in a key no path reads
      R"([{"name":"\ud800x"}])",                 // a lone surrogate
      R"([{"name":"a"},{"name":}])",             // malformed in the middle
      R"([{"name":"a"})",                        // cut short
      R"([{"name":"a"}] x)",                     // something after the list
      R"({"name":"a"})",                         // not a list
      "null",
      "7",
      R"([{"name":"a"},3])",                     // an element that is not a record
      R"([[]])",
      R"([{"x":1e400}])",                        // out of range where nothing reads it
      "[{\"x\":" + std::string(kMaxJSONDepth + 1, '[') + std::string(kMaxJSONDepth + 1, ']') +
          "}]",
  };
  for (const std::string& text : texts) {
    for (size_t i = 0; i <= text.size(); ++i) {
      for (size_t j = i; j <= text.size(); j += 3) {
        ListDecoder d(tablePaths());
        feedCut(d, text, i, j);
        EXPECT_FALSE(d.finish()) << text << " cut at " << i << ", " << j;
        ListDecoder rows(tablePaths().AsRows());
        feedCut(rows, text, i, j);
        EXPECT_FALSE(rows.finish()) << "as rows: " << text << " cut at " << i << ", " << j;
        ListDecoder taped([](const render::Tape&) {});
        feedCut(taped, text, i, j);
        EXPECT_FALSE(taped.finish()) << "on a tape: " << text << " cut at " << i << ", " << j;
      }
    }
  }
}

TEST(ListDecoder, HandsEachWholeRecordOnAsItIsRead) {
  // With each, every record arrives whole (a null one empty) and none is
  // kept; a record each throws for ends the quick road.
  const std::string text = R"([{"b":[1,{"c":null}],"a":"x"},null,{"n":-1.5e-3}])";
  const boost::json::value whole = DecodeJSON(text);
  for (size_t i = 0; i <= text.size(); ++i) {
    std::vector<std::string> seen;
    ListDecoder d(RecordPaths::Whole(),
                  [&](const boost::json::value& r) { seen.push_back(boost::json::serialize(r)); });
    feedCut(d, text, i, i + (text.size() - i) / 2);
    std::optional<boost::json::array> rest = d.finish();
    ASSERT_TRUE(rest) << i;
    EXPECT_TRUE(rest->empty());
    EXPECT_EQ(seen, (std::vector<std::string>{boost::json::serialize(whole.at(0)), "{}",
                                              boost::json::serialize(whole.at(2))}))
        << "cut at " << i;
  }
  int calls = 0;
  ListDecoder refused(RecordPaths::Whole(), [&](const boost::json::value&) {
    if (++calls == 2) throw Error("no room");
  });
  refused.feed(text);
  EXPECT_FALSE(refused.finish());
  EXPECT_EQ(calls, 2) << "nothing more is handed on after a refusal";
}

TEST(ListDecoder, ARecordOnATapeIsWrittenAsItsDecodedValue) {
  // Read onto tapes, however the answer was cut, the records make the
  // document the whole decoded list makes, in json and yaml, keys sorted or
  // as declared: of duplicate keys the last stands, where the first stood.
  // The tape is reused from record to record; a null record is empty, as a
  // listing takes it.
  using render::Format;
  using render::KeyOrder;
  for (const std::string& text : listAnswers()) {
    boost::json::value whole = DecodeJSON(text);
    for (boost::json::value& record : whole.as_array()) {
      if (record.is_null()) record = boost::json::object();
    }
    for (Format f : {Format::Json, Format::Yaml}) {
      for (KeyOrder order : {KeyOrder::Sorted, KeyOrder::Declared}) {
        std::ostringstream want;
        render::Document(want, f, whole, order);
        const size_t step = text.size() > 100 ? 11 : 1;
        for (size_t i = 0; i <= text.size(); i += step) {
          SCOPED_TRACE(text + " cut at " + std::to_string(i));
          render::ListDocument doc(f, order);
          ListDecoder d([&](const render::Tape& record) { doc.add(record); });
          feedCut(d, text, i, i + (text.size() - i) / 2);
          std::optional<boost::json::array> rest = d.finish();
          ASSERT_TRUE(rest);
          EXPECT_TRUE(rest->empty()) << "no record is kept";
          std::ostringstream got;
          doc.write(got);
          ASSERT_EQ(got.str(), want.str());
        }
      }
    }
  }
  int calls = 0;
  ListDecoder refused([&](const render::Tape&) {
    if (++calls == 2) throw Error("no room");
  });
  refused.feed(R"([{"a":1},{"b":2},{"c":3}])");
  EXPECT_FALSE(refused.finish());
  EXPECT_EQ(calls, 2) << "nothing more is handed on after a refusal";
}

}  // namespace
}  // namespace tr::client
