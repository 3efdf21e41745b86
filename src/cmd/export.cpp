// export: a project's records, or the platform's, as manifests that apply
// takes back, on standard output or as one numbered file per record in a new
// directory.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/files.h"
#include "base/strings.h"
#include "cmd/app.h"
#include "cmd/commands.h"
#include "cmd/complete.h"
#include "render/render.h"
#include "resource/export.h"

namespace tr::cmd {

namespace {

// Turns the arguments into targets, fetches their records, sorts them by kind and converts each
// into a document, which then goes to the printer or into a file of its own. Every fetch and
// conversion is finished before the directory is touched or a document is printed, so a failure in
// those steps leaves no partial export. The sorted items and the converted documents are parallel
// lists: index i means the same record in both, and neither may be reordered or filtered alone
// after the conversion.
struct Item {
  const Kind* kind;
  Record record;
};

// position: where kind stands in the order export writes kinds.
std::size_t position(const Kind* kind) {
  const auto order = exportKinds();
  for (std::size_t i = 0; i < order.size(); ++i) {
    // Compared by address, so kind has to point at the same table entry that exportKinds returns,
    // not at a copy. A kind that is not in the list gets the list's size and sorts last.
    if (order[i] == kind) return i;
  }
  return order.size();
}

// emptyDirectory makes dir, or checks that it is an empty directory: export
// never writes over a file.
void emptyDirectory(const std::string& dir) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::file_status st = fs::status(dir, ec);
  // This overload looks only at the status already read. A path whose status could not be
  // determined counts as not existing, and the attempt to create it below decides the outcome.
  if (fs::exists(st)) {
    if (!fs::is_directory(st)) throw Error(dir + ": not a directory");
    // The error code is tested as well, so a directory that cannot be read is refused just like
    // one with something in it.
    if (!fs::is_empty(dir, ec) || ec) {
      throw Error(dir + ": the directory is not empty; export writes into a new or empty one");
    }
    return;
  }
  // Creates missing parents too, and clears ec on success, so the "not found" left by the status
  // call is not mistaken for a failure.
  fs::create_directories(dir, ec);
  if (ec) throw Error("create " + dir + ": " + ec.message());
}

void writeNew(const std::string& path, const std::string& text) {
  // O_EXCL makes the open fail if the name already exists, even as a symbolic link. This keeps the
  // rule of never overwriting when a file appears after emptyDirectory has looked.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) throw SystemError("create", path, errno);
  try {
    WriteAll(fd, text, path);
  } catch (...) {
    ::close(fd);
    // The descriptor is closed without looking at the result, so the write error is the one that
    // reaches the caller.
    throw;
  }
  // Some file systems report a failed write only at close, so a file counts as written only after
  // this succeeds.
  if (::close(fd) != 0) throw SystemError("write", path, errno);
}

// completeExportArgs: the words of the kinds export writes, at every
// position, and after "KIND/" the names of that kind's records.
cli::CompleteFn completeExportArgs(App& app) {
  return [&app](const std::vector<std::string>&, const std::string& current) {
    cli::Candidates out;
    const std::size_t slash = current.find('/');
    if (slash == std::string::npos) {
      return kindCandidates(exportKinds(), current.empty());
    }
    const Kind* kind = nullptr;
    try {
      kind = &kindFor(current.substr(0, slash));
    } catch (const Error&) {
      return out;
    }
    const auto order = exportKinds();
    // A word can name a real kind that export does not write; its records are not offered, and no
    // names are asked for.
    if (std::find(order.begin(), order.end(), kind) == order.end()) return out;
    for (cli::Candidate& c : namesOf(app, *kind)) {
      // The typed part up to and including the slash is kept, so "secret/" with the name
      // "database" becomes "secret/database" and replaces the whole word.
      out.push_back({current.substr(0, slash + 1) + c.word, c.description});
    }
    return out;
  };
}

}  // namespace

CommandPtr exportCommand(App& app) {
  struct Flags {
    bool allKinds = false;
    std::string directory;
  };
  // Shared, because the flag parser fills these fields through plain pointers and run reads them
  // after this function has returned. The copy captured by run keeps them alive.
  auto flags = std::make_shared<Flags>();

  auto cmd = std::make_unique<cli::Command>("export [KIND | KIND/NAME]...");
  cmd->shortText = "Write a project's records as manifests";
  cmd->longText =
      "Write a project's records as manifests that apply takes back: every kind of\n"
      "the project when no kind is named, the kinds named, or single KIND/NAME\n"
      "records. Identifiers of related records become their names; what the\n"
      "platform keeps or works out (identifiers, timestamps, status) is left out,\n"
      "and so is the project: apply and diff use -p or the context's project, so the\n"
      "same documents recreate the records in another project.\n"
      "\n"
      "The platform's own kinds are written when named: users, certificates,\n"
      "dnszones, podflavors, tenants and projects (a project names its tenant, a\n"
      "tenant its administrator's e-mail). They need no project; --all-kinds, like\n"
      "no kind, means the project's kinds only.\n"
      "\n"
      "Secret values, credentials, passwords and private keys are never returned by\n"
      "the platform, so they cannot be exported: the document leaves them out, so\n"
      "applying it keeps what the platform holds, and a comment line names what to\n"
      "add by hand before the document can recreate the record elsewhere. An account\n"
      "needs its password even to be diffed or applied.\n"
      "\n"
      "Documents go to standard output as one YAML stream (-o json: a JSON list), or\n"
      "with -f DIR to one file per record, numbered in the order that apply -f DIR\n"
      "needs. DIR must be new or empty.";
  cmd->example =
      "  # Everything in project shop, checked against the platform\n"
      "  tessarune-cli export -p shop | tessarune-cli diff -p shop -f -\n"
      "\n"
      "  # One file per record, then the same records in another project\n"
      "  tessarune-cli export -p shop -f ./shop\n"
      "  tessarune-cli apply -p shop-copy -f ./shop\n"
      "\n"
      "  # Two kinds, and one record\n"
      "  tessarune-cli export repositories applications\n"
      "  tessarune-cli export secret/database\n"
      "\n"
      "  # A project with its tenant, checked against the platform\n"
      "  tessarune-cli export tenant/acme project/shop | tessarune-cli diff -f -";
  cmd->BoolFlag("all-kinds", 0, &flags->allKinds, false,
                "every kind of the project (the default when no kind is named)");
  cmd->StringFlag("filename", 'f', &flags->directory, "",
                  "directory to write one manifest file per record into (new or empty)");
  cmd->completeArgs = completeExportArgs(app);

  cmd->run = [&app, flags](const std::vector<std::string>& args) {
    // The flag is read nowhere else: with no kinds named, the run is the same with or without it.
    if (flags->allKinds && !args.empty()) throw Error("--all-kinds takes no kinds");
    // A directory made up of blanks counts as not given, and the export goes to standard output.
    const bool toFiles = !TrimSpace(flags->directory).empty();
    render::View view;
    view.command = "export";
    view.manifests = true;
    view.order = render::KeyOrder::Declared;
    view.preferred = render::Format::Yaml;
    view.refusal = "export writes manifests; use -o yaml (the default) or -o json";
    if (toFiles) {
      // The files are YAML (as -o yaml asks, too); what prints is a line for each.
      view.own = true;
      view.documents = false;
      view.preferred = render::Format::Table;
      view.refusal = "-f writes YAML files; leave -o out";
    }
    // With -f, an explicit -o yaml describes the files and is accepted, so the table printer for
    // the progress lines is made directly. Other cases go through app.printer with the view set up
    // above.
    auto printer = toFiles && app.outputFormat() == render::Format::Yaml
                       ? render::MakePrinter(render::Format::Table, view, {}, app.out, app.errOut)
                       : app.printer(view);

    // What to export, checked before any request.
    struct Target {
      const Kind* kind;
      std::string name;  // empty: every record of the kind
    };
    std::vector<Target> targets;
    if (args.empty()) {
      for (const Kind* k : exportKinds()) {
        // Platform kinds are skipped here, so they are exported only when an argument names them.
        if (k->projectScoped()) targets.push_back({k, ""});
      }
    }
    for (const std::string& arg : args) {
      const std::size_t slash = arg.find('/');
      const Kind& kind = kindFor(arg.substr(0, slash));
      checkExported(kind);
      std::string name = slash == std::string::npos ? "" : arg.substr(slash + 1);
      // Without this check "secret/" would leave an empty name, which means every secret, and a
      // slip in typing would export the whole kind.
      if (slash != std::string::npos && TrimSpace(name).empty()) {
        throw Error(render::Quote(arg) + " names no record; use KIND/NAME");
      }
      targets.push_back({&kind, std::move(name)});
    }

    Resolver& resolver = app.resolver();
    // Only the project kinds need a project: platform kinds export without one.
    bool inProject = false;
    for (const Target& t : targets) inProject = inProject || t.kind->projectScoped();
    // Stays empty when only platform kinds are named, so "export tenant/acme" works with no
    // project chosen.
    const std::string projectID = inProject ? resolver.resolveProject("") : "";
    auto where = [&](const Kind& kind) { return kind.projectScoped() ? projectID : ""; };
    std::vector<Item> items;
    std::set<std::string> seen;  // a record named twice is written once
    auto add = [&](const Kind* kind, Record record) {
      // The key joins plural and identifier, not the typed name. "export secrets secret/database"
      // therefore writes that secret once, at the place where it was first met, and equal
      // identifiers in two kinds do not clash.
      if (!seen.insert(kind->plural + "/" + render::Field(record, "id")).second) return;
      items.push_back({kind, std::move(record)});
    };
    for (const Target& t : targets) {
      if (t.name.empty()) {
        for (const auto& v : resolver.api().GetList(t.kind->listPath(projectID))) {
          add(t.kind, asRecord(v));
        }
      } else {
        add(t.kind, resolver.findObject(*t.kind, where(*t.kind), t.name));
      }
    }
    // Puts kinds in export order whatever the order of the arguments, and file numbers follow from
    // it. The sort is stable, so records of one kind stay in the order they were fetched.
    std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
      return position(a.kind) < position(b.kind);
    });

    std::vector<Exported> docs;
    for (const Item& item : items) {
      docs.push_back(exportRecord(resolver, *item.kind, where(*item.kind), item.record));
    }

    if (toFiles) {
      const std::string dir(TrimSpace(flags->directory));
      emptyDirectory(dir);
      for (std::size_t i = 0; i < docs.size(); ++i) {
        const std::string name = items[i].kind->label(items[i].record);
        // Numbers start at 1, and the total is passed along with each one.
        const std::string path =
            (std::filesystem::path(dir) / exportFileName(i + 1, docs.size(), *items[i].kind, name))
                .string();
        writeNew(path, exportText(docs[i]));
        printer->add(done(items[i].kind->singular, name, "written to " + path));
        // Flushed after each file, so that if a later write throws, the lines for the files
        // already finished have been handed on.
        printer->flush();
      }
      printer->end();
      return;
    }
    std::vector<boost::json::value> documents;
    documents.reserve(docs.size());
    // All documents are in place before the next loop takes pointers into this vector; adding to
    // it while printing could move them and leave those pointers dangling.
    for (Exported& d : docs) documents.emplace_back(std::move(d.document));
    for (std::size_t i = 0; i < docs.size(); ++i) {
      // This is the printer's item type, not the Item declared above. It points at the document
      // without owning it, so documents has to live until the printer has ended.
      render::Item item{&documents[i]};
      item.comments = exportComments(docs[i]);
      printer->add(item);
    }
    printer->end();
  };
  return cmd;
}

}  // namespace tr::cmd
