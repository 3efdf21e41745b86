// Aligned tables.
#include <utf8proc.h>

#include <cstdint>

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

// pad appends a cell followed by the blanks that fill its column plus the two
// that separate it from the next one.
void pad(std::string& line, std::string_view cell, size_t cellWidth, size_t columnWidth) {
  line.append(cell);
  line.append(columnWidth - cellWidth + 2, ' ');
}

// writeLine ends the line: trailing blanks go, a line break follows.
void writeLine(std::string& out, size_t lineStart) {
  size_t end = out.size();
  while (end > lineStart && out[end - 1] == ' ') --end;
  out.resize(end);
  out.push_back('\n');
}

// plain: printable ASCII only, the common case: shown as it is and as wide
// as it is long.
bool plain(std::string_view s) {
  for (char ch : s) {
    auto b = static_cast<unsigned char>(ch);
    if (b < 0x20 || b >= 0x7F) return false;
  }
  return true;
}

size_t widthOf(std::string_view shown) { return plain(shown) ? shown.size() : DisplayWidth(shown); }

}  // namespace

void Cells::add(std::string_view cell) {
  ReserveFor(ends_, 1);
  if (plain(cell)) {
    ReserveFor(text_, cell.size());
    text_.append(cell);
  } else {
    const std::string shown = Visible(cell);
    ReserveFor(text_, shown.size());
    text_.append(shown);
  }
  if (text_.size() > UINT32_MAX) throw Error("the table is larger than 4 GiB");
  ends_.push_back(static_cast<std::uint32_t>(text_.size()));
}

void Cells::addText(const boost::json::value& v) {
  if (const boost::json::string* text = v.if_string()) {
    add(std::string_view(*text));
  } else {
    add(std::string_view(Text(v)));
  }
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
  Columns(out, headers, cells.size(), [&cells](size_t i) { return cells[i]; }, layout);
}

void Columns(std::ostream& out, const std::vector<std::string>& headers, size_t count,
             const CellAt& cells, TableLayout& layout) {
  const size_t ncols = headers.size();
  if (ncols == 0) return;
  const size_t nrows = count / ncols;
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
  for (size_t i = 0; i < nrows * ncols; ++i) {
    const size_t w = widthOf(cells(i));
    if (w > widths[i % ncols]) widths[i % ncols] = w;
  }

  // Each line goes out as soon as it is built: the memory a table takes does
  // not grow with the padding of its lines.
  std::string text;
  auto line = [&](auto&& cellAt, auto&& widthAt) {
    text.clear();
    for (size_t c = 0; c < ncols; ++c) {
      std::string_view cell = cellAt(c);
      if (c + 1 < ncols) {
        pad(text, cell, widthAt(c), widths[c]);
      } else {
        text.append(cell);
      }
    }
    writeLine(text, 0);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
  };
  if (layout.headers) {
    line([&](size_t c) -> std::string_view { return titles[c]; },
         [&](size_t c) { return titleWidths[c]; });
  }
  for (size_t r = 0; r < nrows; ++r) {
    line([&](size_t c) -> std::string_view { return cells(r * ncols + c); },
         [&](size_t c) { return widthOf(cells(r * ncols + c)); });
  }
  layout.widths = std::move(widths);
  // Write errors are not reported here: the command's end checks the stream.
}

}  // namespace tr::render
