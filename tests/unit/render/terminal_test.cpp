// What reaches the terminal: control characters made visible, user
// information hidden in URLs, documents streamed in pieces.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <streambuf>

#include "render/render.h"

namespace tr::render {
namespace {

// A hostile record name: retitles the terminal, clears it and forges a row.
const std::string kHostile = "web\x1b]0;owned\x07\x1b[2J\r\nFAKE ROW";
const std::string kHostileShown = "web\\x1b]0;owned\\x07\\x1b[2J\\r\\nFAKE ROW";

bool hasControl(std::string_view s, bool allowLineFeed) {
  return std::any_of(s.begin(), s.end(), [&](char ch) {
    auto b = static_cast<unsigned char>(ch);
    return (b < 0x20 && !(allowLineFeed && b == '\n')) || b == 0x7F;
  });
}

TEST(RenderVisible, EscapesEveryControlCharacterAndNothingElse) {
  struct Case {
    std::string in, want, wantKeepingLines;
  } cases[] = {
      {"plain text, 1-2 [ok] \\ ~", "plain text, 1-2 [ok] \\ ~", "plain text, 1-2 [ok] \\ ~"},
      {kHostile, kHostileShown, "web\\x1b]0;owned\\x07\\x1b[2J\\r\nFAKE ROW"},
      {std::string("a\0b", 3), "a\\x00b", "a\\x00b"},
      {"tab\there\x7f", "tab\\there\\x7f", "tab\\there\\x7f"},
      {"\x01\x1f", "\\x01\\x1f", "\\x01\\x1f"},
      // C1 controls (CSI, NEL) encoded as UTF-8, and bytes that are not UTF-8.
      {"a\xc2\x9b" "2Jb\xc2\x85", "a\\u009b2Jb\\u0085", "a\\u009b2Jb\\u0085"},
      {"bad\x9b\xff", "bad\\x9b\\xff", "bad\\x9b\\xff"},
      // Letters outside ASCII, wide characters and emoji pass as they are.
      {"Équipe 東京 ✓ \xc2\xa0", "Équipe 東京 ✓ \xc2\xa0", "Équipe 東京 ✓ \xc2\xa0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Visible(c.in), c.want) << c.in;
    EXPECT_EQ(Visible(c.in, true), c.wantKeepingLines) << c.in;
    EXPECT_FALSE(hasControl(Visible(c.in), false));
  }
}

TEST(RenderPlainText, AnyByteOutsidePrintableASCIIWhereverItStands) {
  // Every length, each mark at every place: short texts are checked whole,
  // longer ones sixteen bytes at a time and then byte by byte.
  for (size_t n = 0; n <= 40; ++n) {
    std::string text(n, 'a');
    for (size_t i = 0; i < n; ++i) text[i] = static_cast<char>(0x20 + (i * 7) % 0x5F);  // ' ' to '~'
    EXPECT_TRUE(PlainText(text)) << n;
    for (size_t at = 0; at < n; ++at) {
      for (unsigned char mark : {0x00, 0x0A, 0x1F, 0x7F, 0x80, 0xC3, 0xFF}) {
        std::string marked = text;
        marked[at] = static_cast<char>(mark);
        EXPECT_FALSE(PlainText(marked)) << "length " << n << ", byte " << int(mark) << " at " << at;
      }
    }
  }
}

TEST(RenderVisible, TablesShowEscapesAndStayAligned) {
  std::ostringstream out;
  Columns(out, {"name", "phase"}, {{kHostile, "Running"}, {"db", "Failed\x1b[0m"}});
  const std::string want = "NAME" + std::string(kHostileShown.size() - 4 + 2, ' ') + "PHASE\n" +
                           kHostileShown + "  Running\n" + "db" +
                           std::string(kHostileShown.size() - 2 + 2, ' ') + "Failed\\x1b[0m\n";
  EXPECT_EQ(out.str(), want);
  EXPECT_FALSE(hasControl(out.str(), true));
}

TEST(RenderRedactURL, HidesUserInformationOnly) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"http://u:tsr_SECRET@host", "http://***@host"},
      {"https://tsr_SECRET@platform.example.com:8443/prefix?x=a@b",
       "https://***@platform.example.com:8443/prefix?x=a@b"},
      {"HTTP://a@b@host/", "HTTP://***@host/"},
      {"u:tsr_SECRET@host:8080", "***@host:8080"},
      {"//u:p@host", "//***@host"},
      {"https://platform.example.com/a@b", "https://platform.example.com/a@b"},
      {"http://host:8080", "http://host:8080"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(RedactURL(c.in), c.want) << c.in;
}

// Records the size of every piece handed to it.
class PieceCounter : public std::streambuf {
 public:
  std::string text;
  size_t largest = 0;

 protected:
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    text.append(s, static_cast<size_t>(n));
    largest = std::max(largest, static_cast<size_t>(n));
    return n;
  }
  int_type overflow(int_type c) override {
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
      text.push_back(traits_type::to_char_type(c));
      largest = std::max<size_t>(largest, 1);
    }
    return traits_type::not_eof(c);
  }
};

TEST(RenderDocument, LargeDocumentsAreWrittenInPieces) {
  boost::json::array list;
  for (int i = 0; i < 30000; ++i) {
    list.push_back(boost::json::object{{"name", "record-" + std::to_string(i)},
                                       {"spec", boost::json::object{{"replicas", i}}}});
  }
  const boost::json::value doc(list);
  for (Format f : {Format::Json, Format::Yaml}) {
    PieceCounter sink;
    std::ostream out(&sink);
    Document(out, f, doc);
    const std::string whole = f == Format::Json ? WriteJSON(doc, KeyOrder::Sorted, true) + "\n"
                                                : WriteYAML(doc, KeyOrder::Sorted);
    ASSERT_GT(whole.size(), 1000000u);
    EXPECT_EQ(sink.text, whole) << FormatName(f);
    EXPECT_LE(sink.largest, 128u * 1024) << FormatName(f);
  }
}

}  // namespace
}  // namespace tr::render
