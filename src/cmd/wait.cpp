// wait: until records reach a phase, or are gone, on the road that build
// --wait takes (cmd/waiting.h).
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/strings.h"
#include "base/suggest.h"
#include "cmd/app.h"
#include "cmd/commands.h"
#include "cmd/complete.h"
#include "cmd/listing.h"
#include "cmd/waiting.h"
#include "render/render.h"

namespace tr::cmd {

namespace {

using std::chrono::nanoseconds;

// Pause between two rounds of reads, handed to waitFor. The long help says "every 2 seconds" in
// plain text, so a change here needs that text changed as well.
constexpr std::chrono::seconds kWaitPoll{2};
constexpr std::chrono::minutes kDefaultTimeout{5};

// What --for asks: a phase, or (empty) that the records are gone.
std::string awaitedPhase(const std::string& typed) {
  // The empty string returned for "delete" is the only mark of a deletion that waitCommand and
  // waitFor get. A bare "phase=" must therefore never return its empty remainder: it falls through
  // to the error below. Blanks are cut around the whole text and again after the "=", so " phase=
  // Running " gives "Running"; letter case is kept.
  const std::string text(TrimSpace(typed));
  if (text == "delete") return "";
  if (StartsWith(text, "phase=")) {
    std::string phase(TrimSpace(std::string_view(text).substr(6)));
    if (!phase.empty()) return phase;
  }
  if (text.empty()) throw Error("--for is required: phase=PHASE or delete");
  throw Error("--for takes phase=PHASE or delete, not " + render::Quote(typed));
}

// phased: the plurals of the kinds whose records carry a phase.
std::string phased() {
  // Built from the kinds table, so the help text and the error of checkPhase follow it when a kind
  // gains or loses its phases.
  std::vector<std::string> plurals;
  for (const Kind& k : kinds()) {
    if (!k.phases.empty()) plurals.push_back(k.plural);
  }
  return Join(plurals, ", ");
}

// lines: text broken at blanks into lines of at most 80 columns.
std::string lines(const std::string& text) {
  std::string out, line;
  for (const std::string& word : Split(text, ' ')) {
    // The 1 counts the blank that would join the word: a line of 75 columns takes a word of 4 (80
    // in all) but not one of 5. The test for an empty line lets a word longer than 80 columns
    // stand whole on its own line, without an empty line before it.
    if (!line.empty() && line.size() + 1 + word.size() > 80) {
      out += line + "\n";
      line.clear();
    }
    line += (line.empty() ? "" : " ") + word;
  }
  return out + line;
}

std::vector<std::string> phaseNames(const Kind& kind) {
  std::vector<std::string> names;
  for (const Phase& p : kind.phases) names.push_back(p.name);
  return names;
}

// checkPhase refuses a phase the records of kind never reach.
void checkPhase(const Kind& kind, const std::string& phase) {
  if (kind.phases.empty()) {
    throw Error(kind.plural + " carry no phase; --for phase= waits on " + phased());
  }
  if (kind.phase(phase)) return;
  std::vector<std::vector<std::string>> choices;
  for (const std::string& name : phaseNames(kind)) choices.push_back({name});
  throw Mistyped(kind.plural + " never reach phase " + render::Quote(phase) +
                     "; their phases are " + Join(phaseNames(kind), ", "),
                 Closest(phase, choices));
}

// states: "kind/name REACHED" of each record, joined by ", ".
std::string states(const std::vector<Awaited>& records, const std::vector<std::string>& reached) {
  // The two vectors are parallel: reached[i] belongs to records[i] and must be at least as long.
  // waitFor sizes its reached from the same records it is given.
  std::vector<std::string> parts;
  for (std::size_t i = 0; i < records.size(); ++i) {
    parts.push_back(records[i].kind->singular + "/" + records[i].name + " " + reached[i]);
  }
  return Join(parts, ", ");
}

// completeFor offers delete and phase=PHASE for each phase of the kinds
// the arguments name (of every kind while none is named).
cli::CompleteFn completeFor() {
  return [](const std::vector<std::string>& args, const std::string&) {
    std::vector<const Kind*> named;
    // Arguments still being typed may not parse; completion then falls back to the phases of every
    // kind instead of failing.
    try {
      for (const Target& t : targets(args)) named.push_back(t.kind);
    } catch (const std::exception&) {
      named.clear();
    }
    if (named.empty()) {
      for (const Kind& k : kinds()) named.push_back(&k);
    }
    cli::Candidates out{{"delete", "until the records are gone"}};
    for (const Kind* k : named) {
      // A phase name that two kinds share is offered once for each, told apart by the plural
      // beside it.
      for (const Phase& p : k->phases) out.push_back({"phase=" + p.name, k->plural});
    }
    return out;
  };
}

}  // namespace

CommandPtr waitCommand(App& app) {
  struct Flags {
    std::string awaited;
    nanoseconds timeout{};
  };
  // Shared with the run closure, because the flags write through raw pointers into it after this
  // function has returned.
  auto flags = std::make_shared<Flags>();
  auto cmd = std::make_unique<cli::Command>("wait KIND/NAME... --for phase=PHASE|delete");
  cmd->shortText = "Wait until records reach a phase, or are deleted";
  cmd->longText =
      "Wait until every record named reaches a phase (--for phase=Running) or is gone\n"
      "(--for delete), reading them every 2 seconds and showing each change of phase on\n"
      "standard error. The command fails at once when a record reaches a phase that\n"
      "cannot lead to the one awaited (a build that failed, a release superseded), and\n"
      "when the time-out passes, saying what each record reached; Ctrl-C ends it with\n"
      "status 130. Name the records as KIND/NAME, or as KIND NAME...\n"
      "\n" +
      lines("The records of " + phased() +
            " carry a phase; tessarune-cli explain KIND lists the phases of a kind.");
  cmd->example =
      "  # Until a build has succeeded\n"
      "  tessarune-cli wait build/sample-web-app-7 -p sample-project --for phase=Succeeded\n"
      "\n"
      "  # Until two applications run, for 10 minutes at most\n"
      "  tessarune-cli wait application/sample-web-app application/sample-api \\\n"
      "    -p sample-project --for phase=Running --timeout 10m\n"
      "\n"
      "  # Until a release awaiting approval is deployed\n"
      "  tessarune-cli wait release sample-api-v3 -p sample-project --for phase=Deployed\n"
      "\n"
      "  # Until a project is gone\n"
      "  tessarune-cli wait project/old-shop --for delete";
  cmd->args = cli::Args::AtLeast(1);
  cmd->completeArgs = completeKindArgs(app, kAnyNumber, false, true);
  cmd->StringFlag("for", 0, &flags->awaited, "", "what to wait for: phase=PHASE, or delete");
  cmd->CompleteFlag("for", completeFor());
  cmd->DurationFlag("timeout", 0, &flags->timeout, kDefaultTimeout, "how long to wait");
  cmd->run = [&app, flags](const std::vector<std::string>& args) {
    const std::string phase = awaitedPhase(flags->awaited);
    const bool deletion = phase.empty();
    // Zero is allowed: waitFor reads every record once before it compares the clock with the
    // deadline, so --timeout 0s checks the present state and fails if it is not the one awaited.
    if (flags->timeout < nanoseconds::zero()) {
      throw Error("--timeout must be 0s or longer, not " + render::FormatDuration(flags->timeout));
    }
    const std::vector<Target> named = targets(args);
    for (const Target& t : named) {
      if (t.names.empty()) {
        throw Error("name the " + t.kind->plural + " to wait for: " + t.kind->singular +
                    "/NAME, or " + t.kind->plural + " NAME...");
      }
      // Deletion can be awaited for a kind without phases too, so only a phase is checked against
      // the kind.
      if (!deletion) checkPhase(*t.kind, phase);
    }
    // Made before any record is looked up, so that an output format it refuses ends the command
    // before the wait rather than after it.
    auto printer = app.printer(doneView("wait", true));

    Resolver& resolver = app.resolver();
    bool inProject = false;
    for (const Target& t : named) inProject = inProject || t.kind->projectScoped();
    // Resolved once for all targets, and only if one of them lives in a project: wait
    // project/old-shop needs none chosen.
    const std::string projectID = inProject ? resolver.resolveProject("") : "";
    // Each record by the label it goes by; for deletion, one not found is
    // gone already.
    struct Named {
      const Kind* kind;
      std::string label;
      std::optional<std::size_t> awaited;  // its place among those waited on
    };
    std::vector<Named> all;
    std::vector<Awaited> awaited;
    for (const Target& t : named) {
      const std::string where = t.kind->projectScoped() ? projectID : "";
      for (const std::string& name : t.names) {
        Record found;
        try {
          found = resolver.findObject(*t.kind, where, name);
        } catch (const NotFound&) {
          if (!deletion) throw;
          // With no record to take a label from, the name as typed stands in for it.
          all.push_back({t.kind, name, std::nullopt});
          continue;
        }
        const std::string label = t.kind->label(found);
        // awaited.size() is the index the push_back on the next line fills, so the order of these
        // two lines matters: the first record found gets 0.
        all.push_back({t.kind, label, awaited.size()});
        // The identifier is fixed here; waitFor reads by it in every round and does not look the
        // name up again.
        awaited.push_back({t.kind, where, recordID(*t.kind, found, label), label});
      }
    }

    const std::string what = deletion ? "deletion" : "phase " + phase;
    WaitWords words;
    // Both closures capture locals by reference and are called only while waitFor runs. The
    // reached they receive is in the order of awaited, as states needs.
    words.timedOut = [&](const std::vector<std::string>& reached) {
      return Error("timed out after " + render::FormatDuration(flags->timeout) + " waiting for " +
                   what + ": " + states(awaited, reached));
    };
    words.interrupted = [&](const std::vector<std::string>& reached) {
      return "interrupted while waiting for " + what + ": " + states(awaited, reached);
    };
    std::vector<std::optional<Record>> last;
    // When every record was gone already there is nothing to poll; last stays empty and no entry
    // of all holds an index into it.
    if (!awaited.empty()) {
      // Returns only once every record is done and throws otherwise, so no result is printed for a
      // wait that only some records completed.
      last = waitFor(app, awaited, phase, flags->timeout, kWaitPoll, words);
    }
    std::vector<boost::json::value> documents;
    documents.reserve(last.size());
    // Keeps the order of awaited, with null for a deleted record, so the indexes in all still fit.
    for (auto& record : last) {
      documents.emplace_back(record ? boost::json::value(std::move(*record)) : nullptr);
    }
    for (const Named& n : all) {
      // Points into documents, which is complete by now and no longer grows, so the pointers stay
      // valid through printer->end(). In a wait for deletion it is always null.
      const boost::json::value* document =
          n.awaited && !documents[*n.awaited].is_null() ? &documents[*n.awaited] : nullptr;
      printer->add(done(n.kind->singular, n.label, deletion ? "deleted" : "reached " + phase,
                        document));
    }
    printer->end();
  };
  return cmd;
}

}  // namespace tr::cmd
