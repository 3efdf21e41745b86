// The printers: what each format writes of a view's items, when, and what it
// refuses; sorting; the events of a watch.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>

#include "base/error.h"
#include "render/filter.h"
#include "render/printer.h"
#include "test_support.h"

namespace tr::render {
namespace {

using tr::testing::ErrorOf;

namespace json = boost::json;

// A view of records with a name: a NAME column, "thing/NAME" lines.
View things(bool single = false) {
  View v;
  v.command = "get";
  v.headers = {"name", "size"};
  v.cells = [](const json::value& r, Cells& row) {
    row.add(Field(r, "name"));
    row.add(Field(r, "size"));
  };
  v.name = [](const json::value& r) { return "thing/" + Field(r, "name"); };
  v.nothing = "No things found.";
  v.single = single;
  return v;
}

struct Printed {
  std::string out, err;
};

// print hands items to the printer of f for view, flushing after each when
// flushEach, then ends it.
Printed print(Format f, const View& view, const std::vector<json::value>& items,
              Options options = {}, bool flushEach = false) {
  std::ostringstream out, err;
  auto p = MakePrinter(f, view, options, out, err);
  for (const auto& item : items) {
    p->add(item);
    if (flushEach) p->flush();
  }
  p->end();
  return {out.str(), err.str()};
}

TEST(RenderPrinter, AListIsTheDocumentOfTheArrayOfItsItems) {
  // Handed one item at a time, in either order of keys, a list prints byte
  // for byte the document of the array of its items, also when flushed on
  // the way: a list document waits for the end.
  std::vector<std::vector<json::value>> lists = {
      {},
      {json::object{}},
      {json::parse(R"({"b":{"y":[1,[],{}],"x":null},"a":"yes","c":[{"k":"- v"}]})"),
       json::parse(R"([1,"two",{"three":3.5}])"), json::value(nullptr),
       json::value("text: \"quoted\"\n"), json::parse("[]")},
      // An item larger than a piece of output, between small ones.
      {json::value("a"), json::value(std::string(3 << 20, 'x')), json::object{{"b", 1}}},
  };
  std::vector<json::value> many;
  for (int i = 0; i < 5000; ++i) {
    many.push_back(json::object{{"name", "record-" + std::to_string(i)},
                                {"spec", json::object{{"n", i}, {"d", i / 7.0}}}});
  }
  lists.push_back(many);
  for (const auto& items : lists) {
    for (Format f : {Format::Json, Format::Yaml}) {
      for (KeyOrder order : {KeyOrder::Sorted, KeyOrder::Declared}) {
        std::ostringstream want;
        Document(want, f, json::array(items.begin(), items.end()), order);
        View view = things();
        view.order = order;
        for (bool flushEach : {false, true}) {
          EXPECT_EQ(print(f, view, items, {}, flushEach).out, want.str())
              << FormatName(f) << " of " << items.size();
        }
      }
    }
  }
}

TEST(RenderPrinter, AListWithANumberJSONCannotHoldWritesNothing) {
  const double inf = std::numeric_limits<double>::infinity();
  std::ostringstream out, err;
  auto p = MakePrinter(Format::Json, things(), {}, out, err);
  const json::value one = 1, bad = json::object{{"z", -inf}, {"a", std::string(10000, 'x')}};
  p->add(one);
  p->add(bad);
  EXPECT_EQ(ErrorOf([&] { p->end(); }), "cannot encode -Inf as JSON");
  EXPECT_EQ(out.str(), "");
}

TEST(RenderPrinter, EachFormatWritesItsFormOfTheItems) {
  const std::vector<json::value> two = {json::object{{"name", "b"}, {"size", 2}},
                                        json::object{{"name", "a\x1b"}, {"size", 10}}};
  const std::vector<json::value> one = {json::object{{"name", "a"}, {"size", 1}}};
  struct Case {
    const char* what;
    Format format;
    View view;
    std::vector<json::value> items;
    Options options;
    std::string out, err;
  } cases[] = {
      {"table", Format::Table, things(), two, {}, "NAME   SIZE\nb      2\na\\x1b  10\n", ""},
      {"no headers", Format::Table, things(), two, {true, false}, "b      2\na\\x1b  10\n", ""},
      {"nothing", Format::Table, things(), {}, {}, "", "No things found.\n"},
      {"name", Format::Name, things(), two, {}, "thing/b\nthing/a\\x1b\n", ""},
      {"name of none", Format::Name, things(), {}, {}, "", ""},
      {"json of none", Format::Json, things(), {}, {}, "[]\n", ""},
      {"yaml of none", Format::Yaml, things(), {}, {}, "[]\n", ""},
      {"single json", Format::Json, things(true), one, {}, "{\n  \"name\": \"a\",\n  \"size\": 1\n}\n",
       ""},
      {"single yaml", Format::Yaml, things(true), two, {}, "name: b\nsize: 2\n---\nname: \"a\\e\"\nsize: 10\n",
       ""},
      {"stream json", Format::Json, things(), two, {false, true},
       "{\"name\":\"b\",\"size\":2}\n{\"name\":\"a\\u001b\",\"size\":10}\n", ""},
      {"stream yaml", Format::Yaml, things(), two, {false, true},
       "name: b\nsize: 2\n---\nname: \"a\\e\"\nsize: 10\n", ""},
  };
  for (const Case& c : cases) {
    const Printed got = print(c.format, c.view, c.items, c.options);
    EXPECT_EQ(got.out, c.out) << c.what;
    EXPECT_EQ(got.err, c.err) << c.what;
  }
}

TEST(RenderPrinter, LaterFlushesOfATableLineUpUnderTheFirstWithoutAHeader) {
  std::ostringstream out, err;
  auto p = MakePrinter(Format::Table, things(), {}, out, err);
  const json::value first = json::object{{"name", "web"}, {"size", 1}};
  const json::value later = json::object{{"name", "w"}, {"size", 12345}};
  p->add(first);
  p->flush();
  EXPECT_EQ(out.str(), "NAME  SIZE\nweb   1\n") << "a flush writes at once";
  p->add(later);
  p->end();
  EXPECT_EQ(out.str(), "NAME  SIZE\nweb   1\nw     12345\n");

  // After a first flush of nothing, the first rows bring the header.
  std::ostringstream out2, err2;
  auto q = MakePrinter(Format::Table, things(), {}, out2, err2);
  q->flush();
  q->flush();
  q->add(first);
  q->end();
  EXPECT_EQ(err2.str(), "No things found.\n") << "said once";
  EXPECT_EQ(out2.str(), "NAME  SIZE\nweb   1\n");
}

TEST(RenderPrinter, ItemsCarryTheirOwnLineAndName) {
  View view;
  view.command = "delete";
  view.own = true;
  view.documents = false;
  const std::vector<Item> items = {{nullptr, {"thing/a deleted"}, "thing/a"},
                                   {nullptr, {"two", "lines\r\nFAKE"}, "thing/\x7f"},
                                   {nullptr, {}, ""}};
  for (Format f : {Format::Table, Format::Name}) {
    std::ostringstream out, err;
    auto p = MakePrinter(f, view, {}, out, err);
    for (const Item& i : items) p->add(i);
    p->end();
    EXPECT_EQ(out.str(), f == Format::Table ? "thing/a deleted\ntwo\nlines\\r\\nFAKE\n"
                                            : "thing/a\nthing/\\x7f\n");
  }
}

TEST(RenderPrinter, AFormatTheViewCannotShowIsRefusedNamingWhatItTakes) {
  View confirmations;
  confirmations.command = "delete";
  confirmations.own = true;
  confirmations.documents = false;
  View text;
  text.command = "configure";
  text.documents = false;
  text.text = [](const json::value&, std::ostream&) {};
  View documents;
  documents.command = "export";
  documents.preferred = Format::Yaml;
  View worded = documents;
  worded.refusal = "export writes manifests";
  struct Case {
    const View* view;
    Format format;
    std::string error;
  } cases[] = {
      {&confirmations, Format::Json, "delete does not print JSON; use -o name, or leave -o out"},
      {&confirmations, Format::Yaml, "delete does not print YAML; use -o name, or leave -o out"},
      {&text, Format::Name, "configure does not print kind/name lines; leave -o out"},
      {&documents, Format::Table, "export does not print tables; use -o json, or leave -o out"},
      {&worded, Format::Name, "export writes manifests"},
  };
  for (const Case& c : cases) {
    std::ostringstream out, err;
    EXPECT_EQ(ErrorOf([&] { MakePrinter(c.format, *c.view, {}, out, err); }), c.error);
  }
  std::ostringstream out, err;
  auto filter = Filter::Compile(".");
  EXPECT_EQ(ErrorOf([&] { MakePrinter(Format::Json, confirmations, {}, out, err, filter.get()); }),
            "--jq filters JSON output; delete prints none");
}

TEST(RenderPrinter, SortedHandsOnTheItemsOfEachFlushByTheirKeys) {
  const std::vector<json::value> items = {
      json::object{{"name", "c"}, {"size", 10}}, json::object{{"name", "a"}, {"size", 2}},
      json::object{{"name", "b"}}, json::object{{"name", "d"}, {"size", 2}}};
  std::ostringstream out, err;
  auto p = Sorted(MakePrinter(Format::Name, things(), {}, out, err),
                  [](const json::value& v) -> const json::value& {
                    static const json::value none;
                    const json::value* size = v.get_object().if_contains("size");
                    return size ? *size : none;
                  });
  for (const auto& item : items) p->add(item);
  p->flush();
  p->add(items[0]);
  p->end();
  // Numbers numerically, equal keys in the order given, a missing key last.
  EXPECT_EQ(out.str(), "thing/a\nthing/d\nthing/c\nthing/b\nthing/c\n");
}

TEST(RenderPrinter, SortValuesOrderNumbersTextsBooleansThenTheRest) {
  const std::vector<json::value> ascending = {
      json::value(-5), json::value(-1.5), json::value(0), json::value(2.5),
      json::value(std::uint64_t{18446744073709551615u}), json::value("B"), json::value("a"),
      json::value(false), json::value(true), json::parse("[1]"), json::parse("{\"a\":1}"),
      json::value(nullptr)};
  for (size_t i = 0; i < ascending.size(); ++i) {
    for (size_t j = 0; j < ascending.size(); ++j) {
      EXPECT_EQ(SortsBefore(ascending[i], ascending[j]), i < j)
          << json::serialize(ascending[i]) << " before " << json::serialize(ascending[j]);
    }
  }
}

TEST(RenderPrinter, EventsShowTheirRecordsAndAGoneOneAsDeleted) {
  View withPhase = things();
  withPhase.headers = {"NAME", "PHASE"};
  withPhase.cells = [](const json::value& r, Cells& row) {
    row.add(Field(r, "name"));
    row.add(Field(r, "phase"));
  };
  const std::vector<json::value> events = {
      json::object{{"type", "ADDED"}, {"object", {{"name", "web"}, {"phase", "Running"}, {"size", 1}}}},
      json::object{{"type", "DELETED"}, {"object", {{"name", "api"}, {"phase", "Running"}, {"size", 2}}}}};
  struct Case {
    View view;
    Format format;
    std::string out;
  } cases[] = {
      {withPhase, Format::Table, "NAME  PHASE\nweb   Running\napi   Deleted\n"},
      // Without a phase column the deletion shows in a column of its own.
      {things(), Format::Table, "NAME  SIZE\nweb   1\napi   2     Deleted\n"},
      {things(), Format::Name, "thing/web\nthing/api\n"},
      {things(), Format::Json,
       "{\"object\":{\"name\":\"web\",\"phase\":\"Running\",\"size\":1},\"type\":\"ADDED\"}\n"
       "{\"object\":{\"name\":\"api\",\"phase\":\"Running\",\"size\":2},\"type\":\"DELETED\"}\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(print(c.format, EventView(c.view), events, {false, true}).out, c.out)
        << FormatName(c.format);
  }
}

}  // namespace
}  // namespace tr::render
