// Aligned tables.
#include <gtest/gtest.h>

#include <sstream>

#include "base/strings.h"
#include "render/render.h"

namespace tr::render {
namespace {

std::string columns(const std::vector<std::string>& headers,
                    const std::vector<std::vector<std::string>>& rows) {
  std::ostringstream out;
  Columns(out, headers, rows);
  return out.str();
}

TEST(RenderDisplayWidth, CountsTerminalColumns) {
  struct Case {
    std::string_view s;
    size_t want;
  } cases[] = {
      {"", 0},
      {"web", 3},
      {"Équipe", 6},             // precomposed É: two bytes, one column
      {"e\u0301te\u0301", 3},    // combining accents take no column
      {"東京", 4},               // wide characters take two
      {"ＡＢ", 4},               // full-width letters
      {"😀", 2},
      {"a\xff" "b", 3},          // a stray byte shows as one character
  };
  for (const auto& c : cases) EXPECT_EQ(DisplayWidth(c.s), c.want) << Quote(c.s);
}

TEST(RenderColumns, AlignsUnderUpperCasedHeaders) {
  EXPECT_EQ(columns({"name", "createdAt"}, {{"web", "5m"}, {"database-primary", "2d"}}),
            "NAME              CREATEDAT\n"
            "web               5m\n"
            "database-primary  2d\n");
  // With no rows only the header line is written.
  EXPECT_EQ(columns({"name", "status"}, {}), "NAME  STATUS\n");
  // Only ASCII letters change case.
  EXPECT_EQ(columns({"équipe", "x"}, {{"a", "b"}}), "éQUIPE  X\na       b\n");
}

TEST(RenderColumns, AlignsTextsBeyondASCIIByDisplayWidth) {
  std::string table = columns({"name", "city", "n"}, {{"Équipe", "東京", "1"},
                                                      {"e\u0301te\u0301", "Zürich", "2"},
                                                      {"x", "ＡＢ", "3"}});
  EXPECT_EQ(table,
            "NAME    CITY    N\n"
            "Équipe  東京    1\n"
            "e\u0301te\u0301     Zürich  2\n"
            "x       ＡＢ    3\n");
  // The last column starts at the same display column on every line.
  for (const auto& line : Split(table.substr(0, table.size() - 1), '\n'))
    EXPECT_EQ(DisplayWidth(line.substr(0, line.size() - 1)), 16u) << line;
}

TEST(RenderColumns, ShortAndLongRowsAndTrailingBlanks) {
  EXPECT_EQ(columns({"a", "b", "c"}, {
                                         {"1", "2", "3", "ignored"},
                                         {"1"},
                                         {"1", "2", ""},
                                         {"", "x"},
                                         {"wide", "", "z"},
                                         {},
                                         {"1", "2", "end  "},
                                         {"1", "2", "tab\t"},
                                     }),
            "A     B  C\n"
            "1     2  3\n"
            "1\n"
            "1     2\n"
            "      x\n"
            "wide     z\n"
            "\n"
            "1     2  end\n"
            "1     2  tab\\t\n");
}

}  // namespace
}  // namespace tr::render

namespace tr::render {
namespace {

TEST(RenderColumns, ALayoutCarriesTheWidthsToLaterRows) {
  std::ostringstream out;
  TableLayout layout;
  Columns(out, {"name", "phase", "age"}, Cells{"web", "Running", "5m"}, layout);
  layout.headers = false;
  // Narrower rows keep the earlier widths.
  Columns(out, {"name", "phase", "age"}, Cells{"db", "Failed", "1d"}, layout);
  // A wider cell widens its column for the rows of its own call.
  Columns(out, {"name", "phase", "age"}, Cells{"db", "Deleted", "1d", "database", "X", "2d"},
          layout);
  EXPECT_EQ(out.str(),
            "NAME  PHASE    AGE\n"
            "web   Running  5m\n"
            "db    Failed   1d\n"
            "db        Deleted  1d\n"
            "database  X        2d\n");
  EXPECT_EQ(layout.widths, (std::vector<size_t>{8, 7, 3}));

  std::ostringstream bare;
  TableLayout noHeaders{false, {}};
  Columns(bare, {"name", "phase"}, Cells{"a", "b"}, noHeaders);
  EXPECT_EQ(bare.str(), "a  b\n") << "hidden titles take no width";
}

}  // namespace
}  // namespace tr::render

namespace tr::render {
namespace {

TEST(RenderColumns, ALargeTableAlignsEveryRowAndWritesItWhole) {
  // Thousands of rows (more than one piece of output), wide and escaped
  // cells well past the first few: every row lines up and nothing is lost.
  std::vector<std::vector<std::string>> rows;
  std::string want = "NAME   CITY    N\n";
  for (int i = 0; i < 5000; ++i) {
    const std::string n = std::to_string(i);
    if (i % 97 == 0) {
      rows.push_back({"東京", "\t", n});
      want += "東京   \\t      " + n + "\n";
    } else {
      rows.push_back({"r" + n, "Zürich", n});
      want += "r" + n + std::string(5 - 1 - n.size() + 2, ' ') + "Zürich  " + n + "\n";
    }
  }
  EXPECT_EQ(columns({"name", "city", "n"}, rows), want);
}

TEST(RenderColumns, ACellLongerThanAPieceOfOutputIsWrittenWhole) {
  const std::string wide(100000, 'w');
  EXPECT_EQ(columns({"a", "b"}, {{"x", wide}, {wide, "y"}, {"z", ""}}),
            "A" + std::string(wide.size() + 1, ' ') + "B\n" +  //
                "x" + std::string(wide.size() + 1, ' ') + wide + "\n" +  //
                wide + "  y\n" +  //
                "z\n");
}

}  // namespace
}  // namespace tr::render
