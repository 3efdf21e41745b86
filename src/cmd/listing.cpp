#include "cmd/listing.h"

#include <ostream>

#include "base/error.h"
#include "base/strings.h"
#include "render/render.h"

namespace tr::cmd {

Target target(const std::vector<std::string>& args) {
  if (args.empty()) throw Error("a resource kind is required");
  const std::string& head = args.front();
  std::string word = head;
  std::vector<std::string> names;
  if (auto slash = head.find('/'); slash != std::string::npos && slash != 0) {
    word = head.substr(0, slash);
    names.push_back(head.substr(slash + 1));
  }
  names.insert(names.end(), args.begin() + 1, args.end());
  return Target{&kindFor(word), std::move(names)};
}

Fetched fetch(App& app, const Kind& kind, const std::vector<std::string>& names) {
  client::Client& c = app.api();
  std::string projectID;
  if (kind.projectScoped()) projectID = app.resolver().resolveProject("");
  if (names.empty()) {
    // Moved, not assigned: the listing stays in the storage it was decoded
    // into instead of being copied record by record.
    const std::string path = kind.listPath(projectID);
    return Fetched{std::move(projectID), c.GetList(path)};
  }
  Fetched f{std::move(projectID), {}};
  for (const std::string& name : names) f.records.push_back(app.resolver().findObject(kind, f.projectID, name));
  return f;
}

void printObjects(App& app, const Kind& kind, const std::string& projectID, Records records,
                       bool single) {
  render::Format format = app.outputFormat();
  switch (format) {
    case render::Format::Name:
      for (const auto& v : records) {
        app.out << render::Visible(kind.singular + "/" + kind.label(asRecord(v))) << "\n";
      }
      return;
    case render::Format::Json:
    case render::Format::Yaml:
      if (single && records.size() == 1) {
        app.printDocument(records.front());
      } else {
        app.printDocument(boost::json::value(std::move(records)));
      }
      return;
    case render::Format::Table:
      break;
  }
  if (records.empty()) {
    if (!projectID.empty()) {
      app.errOut << "No " << kind.plural << " found in project " << render::Visible(projectID) << ".\n";
    } else {
      app.errOut << "No " << kind.plural << " found.\n";
    }
    return;
  }
  // Every cell is built before the first line is written, so a lookup made
  // by a column never interleaves with the table.
  render::Cells cells;
  cells.reserve(records.size() * kind.columns.size());
  for (const auto& v : records) {
    for (const Cell& cell : kind.columns) cells.add(cell(app.resolver(), projectID, asRecord(v)));
  }
  render::Columns(app.out, kind.headers, cells);
}

}  // namespace tr::cmd
