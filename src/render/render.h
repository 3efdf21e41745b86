// Output rendering: output formats, whole documents, the text form of JSON
// values, tables, ages and timestamps, durations and quoting.
#pragma once

#include <boost/json.hpp>
#include <chrono>
#include <cstdint>
#include <optional>
#include <ostream>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "render/texts.h"

namespace tr::render {

// ---- formats and documents -------------------------------------------------

// The output formats. kFormats lists them in the order help, completion and
// errors name them; every place that chooses a printer switches over Format
// without a default, so a new format does not compile until each one
// handles it.
enum class Format { Table, Json, Yaml, Name };
inline constexpr Format kFormats[] = {Format::Table, Format::Json, Format::Yaml, Format::Name};

// The format's name: "table", "json", "yaml" or "name".
std::string_view FormatName(Format f);

// FormatNames: the names of kFormats joined by ", " ("table, json, yaml,
// name"); with orLast the last one follows ", or ".
std::string FormatNames(bool orLast = false);

// Parse reads a format as the user typed it (blanks trimmed, any letter case):
// "", table, wide -> Table; json; yaml, yml -> Yaml; name. Anything else throws
// "unsupported output %q; use table, json, yaml, or name".
Format Parse(std::string_view typed);

// How the keys of objects are ordered in a document. Objects read from the
// platform print in ascending byte order; records built by the program with
// named keys keep the order in which they were inserted.
enum class KeyOrder { Sorted, Declared };

// What the writers make of a URL text whose user information holds a
// password ("https://deploy:secret@host/r.git"): Hidden writes it as
// HidePassword shows it ("https://***@host/r.git"), as everything shown to a
// user is written, so a stored credential never reaches a terminal or a CI
// log; Exact writes every text as it is (the context file, comparisons).
enum class URLs { Hidden, Exact };

// WriteJSON: indented by two blanks (indent true) or compact; <, > and & inside
// texts are written as \u003c, \u003e, \u0026. Integers print exactly;
// other numbers in their shortest round-trip form. Bytes that are not UTF-8
// are written as U+FFFD. Throws tr::Error for a number that is not finite.
std::string WriteJSON(const boost::json::value& v, KeyOrder order, bool indent,
                      URLs urls = URLs::Hidden);

// WriteYAML: block style, four-space indentation, texts quoted wherever a YAML
// 1.1 or 1.2 reader would read them back as anything else. Ends with a line
// break. Bytes that are not UTF-8 are written as U+FFFD.
std::string WriteYAML(const boost::json::value& v, KeyOrder order, URLs urls = URLs::Hidden);

// Document writes one value: indented JSON plus a line break for Json, YAML for
// every other format, handing the text to out in pieces as it is produced. A
// value that cannot be encoded throws and nothing is written.
void Document(std::ostream& out, Format f, const boost::json::value& v,
              KeyOrder order = KeyOrder::Sorted, URLs urls = URLs::Hidden);

// ---- text form of values -----------------------------------------------------

// Text of one value: texts unchanged, booleans yes/no, numbers in shortest
// decimal form without exponent, lists joined by ",", objects as compact JSON
// with sorted keys, null as the empty text.
std::string Text(const boost::json::value& v);
// TextOf: the Text of v without a copy: a text where it is, any other value
// made in spare (which must outlive the result).
std::string_view TextOf(const boost::json::value& v, std::string& spare);

// Number prints a double in its shortest round-trip decimal form, never with
// an exponent (3, 2.5, 0.000001).
std::string Number(double d);

// Field follows a dotted key path ("status.phase") into a record and returns the
// Text of what it reaches; anything missing or not an object on the way gives "".
std::string Field(const boost::json::value& record, std::string_view dottedPath);
std::string Field(const boost::json::object& record, std::string_view dottedPath);
// At: the value at a dotted key path of record; a missing key, or a value on
// the way that is not an object, gives null.
const boost::json::value& At(const boost::json::object& record, std::string_view dottedPath);

// Dash returns "-" when s is blank, else s unchanged.
std::string Dash(std::string_view s);

// SortedKeys: the object's keys in ascending byte order.
std::vector<std::string> SortedKeys(const boost::json::object& o);

// Quote renders s like %q: in double quotes, with backslash escapes for quotes,
// backslashes, control characters and invalid UTF-8.
std::string Quote(std::string_view s);

// Visible makes text safe to show on a terminal: every control character
// (C0, DEL and C1) is written as an escape, \t, \n and \r by letter, the
// others as \x1b or \u009b, and a byte that is not UTF-8 as \xff, so text
// from the platform can neither move the cursor, retitle or clear the
// terminal nor forge lines. With keepLineFeeds a line feed stays a line
// break (for error messages). Everything else passes unchanged. Tables, name
// and confirmation lines, detail views and error lines all print through it;
// documents (JSON, YAML) and log text do not.
std::string Visible(std::string_view s, bool keepLineFeeds = false);
// PlainText: s is printable ASCII alone, which Visible leaves as it is and a
// terminal shows one column a byte.
bool PlainText(std::string_view s);

// RedactURL hides the user information of a URL ("http://u:secret@host" reads
// "http://***@host"), also when the scheme is missing; other texts come back
// unchanged. Every server URL that is printed goes through it.
std::string RedactURL(std::string_view url);
// HidePassword: a URL with a scheme whose user information holds a password
// ("https://u:secret@host/x") reads "https://***@host/x"; anything else,
// a user name alone or an address such as git@host:org/repo, as it is.
std::string HidePassword(std::string_view url);
// HasPassword: HidePassword would change url.
bool HasPassword(std::string_view url);

// ---- tables --------------------------------------------------------------------

// DisplayWidth: the number of terminal columns s takes (combining marks 0,
// wide East Asian characters 2).
size_t DisplayWidth(std::string_view s);

// Columns writes an aligned table: upper-cased headers, every header and cell
// through Visible, columns separated by at least two blanks, trailing blanks
// removed, one line per row, the lines written as they are built in pieces
// of about 64 KiB.
void Columns(std::ostream& out, const std::vector<std::string>& headers,
             const std::vector<std::vector<std::string>>& rows);
// Cells: the cells of a table, row after row, headers.size() to a row, made
// Visible as they are added and kept as Texts: a cell costs what it shows,
// four bytes and a bit, so a listing of millions of small records does not
// pay for a string each. More than 4 GiB of cell text throws
// tr::Error("the table is larger than 4 GiB").
class Cells {
 public:
  Cells() = default;
  Cells(std::initializer_list<std::string_view> cells) {
    for (std::string_view c : cells) add(c);
  }
  // reserve: room for n cells (their text grows as it comes).
  void reserve(size_t n) {
    texts_.reserve(n);
    wide_.reserve((n + 63) / 64);
  }
  void add(std::string_view cell);
  // addText: add of the Text of a value, without a copy for a text.
  void addText(const boost::json::value& v);
  size_t size() const { return texts_.size(); }
  std::string_view operator[](size_t i) const { return texts_[i]; }
  // width: the terminal columns cell i takes; for printable ASCII, its size.
  size_t width(size_t i) const;

 private:
  void put(std::string_view shown, bool isPlain);

  Texts texts_;
  // A bit a cell, set for one that is not printable ASCII alone.
  std::vector<std::uint64_t> wide_;
};
void Columns(std::ostream& out, const std::vector<std::string>& headers, const Cells& cells);
// TableLayout carries a table's shape from one Columns call to the next, so
// rows written later (a watch) line up under the first header. headers: write
// the header line; when it is not written, the titles take no width either.
// widths: in, the least width of each column (missing ones 0); out, the
// widths the call used.
struct TableLayout {
  bool headers = true;
  std::vector<size_t> widths;
};
void Columns(std::ostream& out, const std::vector<std::string>& headers, const Cells& cells,
             TableLayout& layout);
// ---- time ----------------------------------------------------------------------

using Clock = std::chrono::system_clock;
using Instant = std::chrono::time_point<Clock, std::chrono::nanoseconds>;

// The zero instant, the start of year 1 UTC (the zero value the platform sends
// for a date-time never set). It lies outside the range of Instant (about the
// years 1678 to 2262), so the earliest Instant stands for it.
inline constexpr Instant kZeroInstant = Instant::min();

// ParseRFC3339 reads a date-time with or without fractional seconds
// ("2025-03-07T09:05:00Z", "2025-03-07T11:05:00.5+02:00"). A date-time outside
// the range of Instant gives nothing, except the zero instant, which gives
// kZeroInstant.
std::optional<Instant> ParseRFC3339(std::string_view s);

// Since: the age text of an instant relative to now ("59s", "3m", "5h", "2d";
// "0s" for the future; "" for the zero instant, the start of year 1 UTC).
std::string Since(Instant t, Instant now);

// Age: "" for an empty value, the text unchanged when it is not a date-time,
// else Since(t, now).
std::string Age(const boost::json::value& v);

// Timestamp: "-" for an empty value, the text unchanged when it is not a
// date-time, else the local "YYYY-MM-DD HH:MM".
std::string Timestamp(const boost::json::value& v);

// ---- durations ---------------------------------------------------------------

using Duration = std::chrono::nanoseconds;

// ParseDuration reads [sign] number unit {number unit} with units ns, us, µs,
// ms, s, m, h ("2h45m", "1.5h", "300ms"); "0" alone is zero. Throws
// tr::Error("invalid duration %q") otherwise.
Duration ParseDuration(std::string_view s);

// FormatDuration prints a span: 0s, 1.5ms, 1m30s, 1h30m0s, -2s.
std::string FormatDuration(Duration d);

}  // namespace tr::render
