// submit: how a create command (command: its name as help gives it) sends
// its one document. The output format is checked first, so a bad --output
// writes nothing; then the document goes the manifests' road
// (resource/plan.h) with create-only on and no dry run, and its outcome
// prints as apply prints one. apply and diff share how they load their
// manifests.
#pragma once

#include <string>
#include <vector>

#include "cmd/app.h"
#include "resource/manifest.h"
#include "resource/plan.h"

namespace tr::cmd {

void submit(App& app, const std::string& command, bool createOnly,
            const resource::Document& doc);

// addManifestFlags declares the flags apply and diff share: -f/--filename
// (repeatable) and --strict.
void addManifestFlags(cli::Command& cmd, std::vector<std::string>* filenames, bool* strict);

// loadChecked: the documents of the --filename values (resource::loadDocuments),
// each passed through every check that needs no request
// (resource::checkDocument) before any request is made, so that apply and
// diff stop on such an error with nothing sent. An error is prefixed with its
// document's kind and name ("gizmo \"a\": ..."), as the per-document errors
// of the run are. Keys that nothing reads (resource::unknownKeys) are
// printed as warnings once all documents passed; with strict on, the first
// of them is the error instead.
std::vector<resource::Document> loadChecked(App& app, const std::vector<std::string>& paths,
                                            bool strict);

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

// documentLabel: that prefix, "kind \"name\": ", the kind as written, case folded.
std::string documentLabel(const resource::Document& doc);

}  // namespace tr::cmd
