// Output formats and whole documents.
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

Format Parse(std::string_view typed) {
  std::string word = ToLowerASCII(TrimSpace(typed));
  if (word.empty() || word == "table" || word == "wide") return Format::Table;
  if (word == "json") return Format::Json;
  if (word == "yaml" || word == "yml") return Format::Yaml;
  if (word == "name") return Format::Name;
  throw Error("unsupported output " + Quote(typed) + "; use table, json, yaml, or name");
}

void Document(std::ostream& out, Format f, const boost::json::value& v, KeyOrder order) {
  // Written as produced: a large document never sits whole in memory as text.
  if (f == Format::Json) {
    detail::StreamJSON(out, v, order);
  } else {
    detail::StreamYAML(out, v, order);
  }
}

}  // namespace tr::render
