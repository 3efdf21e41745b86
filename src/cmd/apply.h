// submit: how a create command (command: its name as help gives it) sends
// its one document. The output format is checked first, so a bad --output
// writes nothing; then the document goes the manifests' road
// (resource/plan.h) with create-only on and no dry run, and its outcome
// prints as apply prints one; an error that names a field of fields names
// its flag instead (namingFlags), a related record's identifier that the
// body carries for a name (spec.repositoryID for spec.repository) too.
// apply, diff and delete share how they load their manifests.
#pragma once

#include <string>
#include <vector>

#include "cmd/app.h"
#include "resource/manifest.h"
#include "resource/plan.h"

namespace tr::cmd {

void submit(App& app, const std::string& command, bool createOnly,
            const resource::Document& doc, const FieldFlags& fields = {});

// The flags of the commands that read manifests (apply, diff, delete).
struct ManifestFlags {
  std::vector<std::string> filenames;  // -f/--filename, repeatable
  bool recursive = false;              // -R/--recursive
  bool strict = false;                 // --strict (apply and diff)
};

// addManifestFlags declares -f/--filename and -R/--recursive on cmd, their
// values landing in flags, and with strict on --strict too.
void addManifestFlags(cli::Command& cmd, ManifestFlags& flags, bool strict);

// loadChecked: the documents of the --filename values (resource::loadDocuments),
// refused when there are none, each passed through the checks that need no
// request before any request is made, so that the command stops on such an
// error with nothing sent: with forWrite (apply, diff) every check of
// resource::checkDocument, without (delete) those that tell which record it
// names (resource::namedKind). An error is prefixed with the document's
// place, kind and name (documentLabel), as the per-document errors of the
// run are. With forWrite, keys that nothing reads (resource::unknownKeys) are
// printed as warnings once all documents passed; with strict on, the first
// of them is the error instead.
std::vector<resource::Document> loadChecked(App& app, const ManifestFlags& flags, bool forWrite);

// outcomeView: how apply, edit and the create commands print what each
// document did: "kind/name created" (configured, unchanged, or what a dry
// run would do) in a table, its kind/name line with -o name, and in json and
// yaml the platform's answer (the stored record, or the masked body of a
// dry run).
render::View outcomeView(const std::string& command);

// printOutcome prints what one document did and flushes it, so a later
// failure never hides what was done.
void printOutcome(render::Printer& printer, const resource::Applied& outcome);

// printWarning prints "Warning: " and line on standard error.
void printWarning(App& app, const std::string& line);

// documentLabel: that prefix, "kind \"name\": ", the kind as written, case
// folded, after where the document was read (resource::origin).
std::string documentLabel(const resource::Document& doc);

}  // namespace tr::cmd
