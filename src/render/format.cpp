// Output formats and whole documents.
#include <iterator>

#include "base/error.h"
#include "base/strings.h"
#include "render/internal.h"
#include "render/render.h"

namespace tr::render {

std::string_view FormatName(Format f) {
  switch (f) {
    case Format::Table: return "table";
    case Format::Json: return "json";
    case Format::Yaml: return "yaml";
    case Format::Name: return "name";
  }
  return "table";
}

std::string FormatNames(bool orLast) {
  std::string out;
  const size_t n = std::size(kFormats);
  for (size_t i = 0; i < n; ++i) {
    if (i > 0) out += (orLast && i + 1 == n) ? ", or " : ", ";
    out += FormatName(kFormats[i]);
  }
  return out;
}

Format Parse(std::string_view typed) {
  std::string word = ToLowerASCII(TrimSpace(typed));
  // Words kept for scripts written for other tools: the table is the wide one.
  if (word.empty() || word == "wide") return Format::Table;
  if (word == "yml") return Format::Yaml;
  for (Format f : kFormats) {
    if (word == FormatName(f)) return f;
  }
  throw Error("unsupported output " + Quote(typed) + "; use " + FormatNames(true));
}

void Document(std::ostream& out, Format f, const boost::json::value& v, KeyOrder order,
              URLs urls) {
  // Written as produced: a large document never sits whole in memory as text.
  switch (f) {
    case Format::Json:
      detail::StreamJSON(out, v, order, urls);
      return;
    // A table or name run that prints a document (an answer without rows)
    // prints it as YAML.
    case Format::Table:
    case Format::Name:
    case Format::Yaml:
      detail::StreamYAML(out, v, order, urls);
      return;
  }
}

}  // namespace tr::render
