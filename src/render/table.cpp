// Aligned tables.
#include <utf8proc.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

#include "base/error.h"
#include "base/strings.h"
#include "render/internal.h"
#include "render/render.h"

namespace tr::render {

size_t DisplayWidth(std::string_view s) {
  size_t width = 0;
  for (size_t i = 0; i < s.size();) {
    auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      width += (b >= 0x20 && b < 0x7F) ? 1 : 0;
      ++i;
      continue;
    }
    char32_t cp = 0;
    size_t n = detail::DecodeRune(s, i, &cp);
    if (n == 0) {  // a stray byte shows as one replacement character
      ++width;
      ++i;
      continue;
    }
    int w = utf8proc_charwidth(static_cast<utf8proc_int32_t>(cp));
    width += w > 0 ? static_cast<size_t>(w) : 0;
    i += n;
  }
  return width;
}

namespace {

// A cell as a table shows it: its text and the columns it takes.
struct Shown {
  std::string_view text;
  size_t width;
};

// Lines gather in one buffer that goes out once it holds this much.
constexpr size_t kPiece = size_t{64} << 10;

// A run of blanks, copied whole where a cell's padding is not longer.
constexpr char kBlanks[32] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
                              ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
                              ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};

// LineBuffer: the text of a table's lines on their way out, written in place.
class LineBuffer {
 public:
  explicit LineBuffer(std::ostream& out) : out_(out), data_(new char[cap_]) {}
  // cell appends text and then blanks blanks.
  void cell(std::string_view text, size_t blanks) {
    // Room for the line break to come too, and for a whole run of blanks.
    room(text.size() + std::max(blanks, sizeof kBlanks) + 1);
    char* p = data_.get() + n_;
    CopyBytes(p, text.data(), text.size());
    p += text.size();
    if (blanks <= sizeof kBlanks) {
      std::memcpy(p, kBlanks, sizeof kBlanks);  // a fixed-size copy, not a call
    } else {
      std::memset(p, ' ', blanks);
    }
    n_ = static_cast<size_t>(p - data_.get()) + blanks;
  }
  size_t size() const { return n_; }
  // endLine drops the blanks at the end of the line that began at start and
  // ends it; a full buffer goes out.
  void endLine(size_t start) {
    while (n_ > start && data_[n_ - 1] == ' ') --n_;
    room(1);
    data_[n_++] = '\n';
    if (n_ >= kPiece) flush();
  }
  void flush() {
    out_.write(data_.get(), static_cast<std::streamsize>(n_));
    n_ = 0;
  }

 private:
  void room(size_t k) {
    if (cap_ - n_ >= k) return;
    const size_t cap = std::max(2 * cap_, n_ + k);
    std::unique_ptr<char[]> grown(new char[cap]);
    std::memcpy(grown.get(), data_.get(), n_);
    data_ = std::move(grown);
    cap_ = cap;
  }

  std::ostream& out_;
  size_t cap_ = kPiece + 4096;
  size_t n_ = 0;
  std::unique_ptr<char[]> data_;
};

// table writes nrows rows of headers.size() cells, cellAt(row, column) giving
// each as Shown.
template <class CellAt>
void table(std::ostream& out, const std::vector<std::string>& headers, size_t nrows,
           const CellAt& cellAt, TableLayout& layout) {
  const size_t ncols = headers.size();
  // Cells are visible already, so widths measure what is shown.
  std::vector<std::string> titles;
  titles.reserve(ncols);
  std::vector<size_t> widths(ncols);
  std::vector<size_t> titleWidths(ncols);
  for (size_t c = 0; c < ncols; ++c) {
    titles.push_back(Visible(ToUpperASCII(headers[c])));
    titleWidths[c] = DisplayWidth(titles[c]);
    widths[c] = layout.headers ? titleWidths[c] : 0;
    if (c < layout.widths.size() && layout.widths[c] > widths[c]) widths[c] = layout.widths[c];
  }
  for (size_t r = 0; r < nrows; ++r) {
    for (size_t c = 0; c < ncols; ++c) {
      const size_t w = cellAt(r, c).width;
      if (w > widths[c]) widths[c] = w;
    }
  }

  // Each piece goes out as soon as it is full: the memory a table takes does
  // not grow with the padding of its lines.
  LineBuffer text(out);
  auto line = [&](auto&& shownAt) {
    const size_t start = text.size();
    for (size_t c = 0; c < ncols; ++c) {
      const Shown cell = shownAt(c);
      // The blanks that fill the column plus the two that separate it from
      // the next one.
      text.cell(cell.text, c + 1 < ncols ? widths[c] - cell.width + 2 : 0);
    }
    text.endLine(start);  // trailing blanks go
  };
  if (layout.headers) line([&](size_t c) { return Shown{titles[c], titleWidths[c]}; });
  for (size_t r = 0; r < nrows; ++r) line([&](size_t c) { return cellAt(r, c); });
  text.flush();
  layout.widths = std::move(widths);
  // Write errors are not reported here: the command's end checks the stream.
}

}  // namespace

void Cells::put(std::string_view shown, bool isPlain) {
  if (!texts_.add(shown)) throw Error("the table is larger than 4 GiB");
  const size_t i = texts_.size() - 1;
  if (i % 64 == 0) {
    wide_.push_back(0);
  }
  if (!isPlain) wide_[i / 64] |= std::uint64_t{1} << (i % 64);
}

void Cells::add(std::string_view cell) {
  // Printable ASCII, the common case, is shown as it is and as wide as it
  // is long.
  if (PlainText(cell)) {
    put(cell, true);
  } else {
    const std::string shown = Visible(cell);
    put(shown, PlainText(shown));
  }
}

size_t Cells::width(size_t i) const {
  const std::string_view cell = (*this)[i];
  return wide_[i / 64] >> (i % 64) & 1 ? DisplayWidth(cell) : cell.size();
}

void Cells::addText(const boost::json::value& v) {
  if (const boost::json::string* text = v.if_string()) {
    add(*text);
    return;
  }
  std::string spare;
  add(TextOf(v, spare));
}

void Columns(std::ostream& out, const std::vector<std::string>& headers,
             const std::vector<std::vector<std::string>>& rows) {
  Cells cells;
  cells.reserve(rows.size() * headers.size());
  for (const auto& row : rows) {
    for (size_t c = 0; c < headers.size(); ++c) cells.add(c < row.size() ? row[c] : "");
  }
  Columns(out, headers, cells);
}

void Columns(std::ostream& out, const std::vector<std::string>& headers, const Cells& cells) {
  TableLayout layout;
  Columns(out, headers, cells, layout);
}

void Columns(std::ostream& out, const std::vector<std::string>& headers, const Cells& cells,
             TableLayout& layout) {
  const size_t ncols = headers.size();
  if (ncols == 0) return;
  table(out, headers, cells.size() / ncols,
        [&](size_t r, size_t c) {
          const size_t i = r * ncols + c;
          return Shown{cells[i], cells.width(i)};
        },
        layout);
}

}  // namespace tr::render
