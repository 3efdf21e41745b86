// Delivery: build starts a build of an application and with --wait follows
// its phases to the end; logs prints a build's log and with --follow keeps
// printing until the build ends; release lists, approves and rolls back
// releases.
//
// Waiting and following poll through the road of cmd/waiting.h (every 3 s
// for builds, 2 s for logs); a write is never sent twice. Ctrl-C ends them
// with status 130 and a message that the build goes on running on the
// platform.
//
// Log text goes to standard output as sent, except on a terminal, where only
// colour sequences, line breaks and tabs pass and every other control
// character shows as an escape (render/log.h).
#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/interrupt.h"
#include "base/strings.h"
#include "client/answer.h"
#include "cmd/app.h"
#include "cmd/commands.h"
#include "cmd/listing.h"
#include "cmd/waiting.h"
#include "resource/kinds.h"
#include "cmd/complete.h"
#include "render/log.h"
#include "render/render.h"

namespace tr::cmd {

namespace {

using std::chrono::nanoseconds;

constexpr std::chrono::seconds kBuildPoll{3};
constexpr std::chrono::seconds kLogPoll{2};
constexpr std::chrono::minutes kDefaultTimeout{20};
// The phase of a build that succeeded; the phases in which a build has ended
// are the kinds table's.
constexpr std::string_view kSucceeded = "Succeeded";

std::string buildPath(const std::string& projectID, const std::string& buildID) {
  return mustKind("builds").address(projectID, buildID).path;
}

// What a user hears when Ctrl-C ends a wait on a build.
std::string interruptedText(App& app, const std::string& projectID,
                            const std::string& buildName) {
  return "interrupted; build " + buildName +
         " goes on running on the platform, check with tessarune-cli get builds -p " +
         app.resolver().projectName(projectID);
}

// ---- build -----------------------------------------------------------------------

struct BuildFlags {
  std::string ref;
  std::string commit;
  bool wait = false;
  nanoseconds timeout{};
};

// waitForBuild polls the build at once and then every 3 seconds, showing
// each new phase on standard error, until it ends or the time-out passes,
// and prints the build that succeeded.
void waitForBuild(App& app, render::Printer& printer, const std::string& projectID,
                  const std::string& buildID, const std::string& buildName, nanoseconds timeout) {
  WaitWords words;
  words.timedOut = [&](const std::vector<std::string>&) {
    return Error("timed out after " + render::FormatDuration(timeout) + " waiting for build " +
                 buildName + "; it may still be running, check with tessarune-cli get builds -p " +
                 app.resolver().projectName(projectID));
  };
  words.interrupted = [&](const std::vector<std::string>&) {
    return interruptedText(app, projectID, buildName);
  };
  auto last = waitFor(app, {{&mustKind("builds"), projectID, buildID, buildName}},
                      std::string(kSucceeded), timeout, kBuildPoll, words);
  const boost::json::value done(std::move(*last.front()));
  printer.add(done);
  printer.end();
}

// ---- logs ------------------------------------------------------------------------

struct LogsFlags {
  std::string application;
  bool follow = false;
};

// sortByAge orders records newest first by createdAt. Two texts that both read
// as RFC 3339 date-times compare as instants, whatever their zone and
// precision; otherwise they compare byte-wise. A record without createdAt goes
// last, and records of equal age keep the order the platform listed them in.
void sortByAge(Records& records) {
  struct Key {
    std::string text;
    std::optional<render::Instant> at;
  };
  std::vector<Key> keys;
  keys.reserve(records.size());
  for (const auto& r : records) {
    Key k{render::Field(asRecord(r), "createdAt"), std::nullopt};
    k.at = render::ParseRFC3339(k.text);
    keys.push_back(std::move(k));
  }
  auto newer = [&](size_t a, size_t b) {
    const Key& x = keys[a];
    const Key& y = keys[b];
    if (x.text.empty() || y.text.empty()) return !x.text.empty() && y.text.empty();
    if (x.at && y.at) return *x.at > *y.at;
    return x.text > y.text;
  };
  std::vector<size_t> order(records.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), newer);
  Records sorted;
  sorted.reserve(records.size());
  for (size_t i : order) sorted.push_back(std::move(records[i]));
  records = std::move(sorted);
}

// applicationID: the identifier of the application named, in the project.
std::string applicationID(App& app, const std::string& projectID, const std::string& name) {
  const Kind& applications = mustKind("applications");
  return recordID(applications, app.resolver().findObject(applications, projectID, name), name);
}

// pickBuild: the newest build of --application, else the build named by the
// argument.
Record pickBuild(App& app, const std::string& projectID,
                 const std::vector<std::string>& args, const std::string& application) {
  client::Client& c = app.api();
  const Kind& builds = mustKind("builds");
  if (!application.empty()) {
    const std::string appID = applicationID(app, projectID, application);
    Records mine;
    for (auto& v : c.GetList(builds.listPath(projectID))) {
      const std::string owner = render::Field(asRecord(v), "spec.applicationID");
      if (!owner.empty() && owner == appID) mine.push_back(std::move(v));
    }
    if (mine.empty()) {
      throw Error("no build found for application " + render::Quote(application) +
                  "; start one with tessarune-cli build " + application);
    }
    sortByAge(mine);
    return mine.front().as_object();
  }
  if (args.empty()) {
    throw Error("name a build, or pass --application to read the newest build of an application");
  }
  return app.resolver().findObject(builds, projectID, args.front());
}

// fetchLog: the whole log text captured so far.
std::string fetchLog(client::Client& c, const std::string& logPath) {
  std::string text;
  client::ReadText(c.GetObject(logPath), "logs", "log answer", &text);
  return text;
}

// writeLog writes log text to standard output: as sent, or on a terminal
// as LogForTerminal shows it.
void writeLog(App& app, std::string_view text) {
  if (text.empty()) return;
  if (app.outTerminal.isTerminal) {
    app.out << render::LogForTerminal(text);
  } else {
    app.out << text;
  }
  app.out.flush();
}

// printLogs prints the log once as received, closed by a line break; an empty
// log prints nothing.
void printLogs(App& app, const std::string& logPath) {
  client::Client& c = app.api();
  const std::string text = fetchLog(c, logPath);
  if (text.empty()) return;
  writeLog(app, text);
  if (text.back() != '\n') writeLog(app, "\n");
}

// followLogs prints the log as it grows: each pass fetches the log, prints its
// new complete lines and then reads the build's phase, every 2 seconds, until
// the build ends.
void followLogs(App& app, const std::string& projectID, const Record& build,
                const std::string& logPath) {
  client::Client& c = app.api();
  InterruptGuard guard;
  const std::string name = render::Field(build, "name");
  auto interrupted = [&] { return interruptedText(app, projectID, name); };
  const std::string path = buildPath(projectID, render::Field(build, "id"));
  auto say = [&](const std::string& line) {
    app.errOut << render::Visible(line) << "\n";
    app.errOut.flush();
  };
  const Polling logPolling{"the log of build " + name, say, interrupted, std::nullopt};
  const Polling buildPolling{"build " + name, say, interrupted, std::nullopt};
  const Kind& builds = mustKind("builds");
  render::LogCursor cursor;
  while (true) {
    std::string text;
    polled(app, logPolling, [&] { text = fetchLog(c, logPath); });
    writeLog(app, cursor.next(text));
    std::string phase;
    polled(app, buildPolling, [&] { phase = render::Field(c.GetObject(path), "status.phase"); });
    if (builds.ended(phase)) {
      writeLog(app, cursor.finish());
      if (phase == kSucceeded) return;
      throw Error("build " + name + " ended as " + phase);
    }
    pause(app, kLogPoll, interrupted);
  }
}

// ---- release ---------------------------------------------------------------------

// The phases of a release that the commands below read.
constexpr std::string_view kDeployed = "Deployed";
constexpr std::string_view kSuperseded = "Superseded";  // deployed, then replaced
constexpr std::string_view kAwaitingApproval = "AwaitingApproval";

// ownedBy keeps the records whose spec.applicationID is appID.
std::function<bool(const boost::json::value&)> ownedBy(std::string appID) {
  return [appID = std::move(appID)](const boost::json::value& v) {
    return v.is_object() && render::Field(asRecord(v), "spec.applicationID") == appID;
  };
}

// releasesOf: the releases of the project, or of one application when one is
// named, newest first. Throws when there are none.
Records releasesOf(App& app, const std::string& projectID, const std::string& application) {
  client::Client& c = app.api();
  std::function<bool(const boost::json::value&)> keep;
  if (!application.empty()) keep = ownedBy(applicationID(app, projectID, application));
  Records list = c.GetList(mustKind("releases").listPath(projectID));
  if (keep) {
    Records mine;
    for (auto& v : list) {
      if (keep(v)) mine.push_back(std::move(v));
    }
    list = std::move(mine);
  }
  if (list.empty()) {
    if (!application.empty()) {
      throw Error("application " + render::Quote(application) +
                  " has no releases yet; start one with tessarune-cli build " + application);
    }
    throw Error("this project has no releases yet; start one with tessarune-cli build");
  }
  sortByAge(list);
  return list;
}

// previousRelease: the newest release of the application older than the
// one deployed (the newest in phase Deployed) that was deployed itself
// (Deployed or Superseded), passing over the ones that failed or still await
// approval, which have nothing to roll back to. A deployed rollback
// carries the image of the release it names in spec.rollbackOf (by name or
// identifier), so the search starts from that release instead, and from the
// one that names in turn: a repeated --previous keeps walking back rather
// than returning to the release the last rollback left.
Record previousRelease(App& app, const std::string& projectID, const std::string& application) {
  Records list = releasesOf(app, projectID, application);
  auto deployed = std::find_if(list.begin(), list.end(), [](const boost::json::value& v) {
    return render::Field(asRecord(v), "status.phase") == kDeployed;
  });
  if (deployed == list.end()) {
    throw Error("application " + render::Quote(application) +
                " has no deployed release to roll back from");
  }
  // Each step moves to an older release, so a chain that loops ends.
  auto origin = deployed;
  for (;;) {
    const std::string of = render::Field(asRecord(*origin), "spec.rollbackOf");
    if (of.empty()) break;
    auto source = std::find_if(origin + 1, list.end(), [&of](const boost::json::value& v) {
      const Record& r = asRecord(v);
      return render::Field(r, "id") == of || render::Field(r, "name") == of;
    });
    if (source == list.end()) break;
    origin = source;
  }
  for (auto it = origin + 1; it != list.end(); ++it) {
    const std::string phase = render::Field(asRecord(*it), "status.phase");
    if (phase == kDeployed || phase == kSuperseded) return it->as_object();
  }
  const std::string current = render::Field(asRecord(*deployed), "name");
  const std::string nothing = "application " + render::Quote(application) +
                              " has nothing to roll back to: no release older than ";
  if (origin == deployed) throw Error(nothing + current + ", the one deployed, was ever deployed");
  throw Error(nothing + render::Field(asRecord(*origin), "name") + ", whose image " + current +
              " deployed again, was ever deployed");
}

// completeReleases offers the names of the releases, those awaiting
// approval first (what approve is mostly for).
cli::CompleteFn completeReleases(App& app) {
  return [&app](const std::vector<std::string>& args, const std::string&) {
    cli::Candidates waiting, others;
    if (!args.empty()) return waiting;
    const Kind& kind = mustKind("releases");
    for (const auto& v : recordsOf(app, kind)) {
      if (!v.is_object()) continue;
      const Record& r = v.get_object();
      if (render::Field(r, "status.phase") == kAwaitingApproval) {
        waiting.push_back({kind.label(r), std::string(kAwaitingApproval)});
      } else {
        others.push_back({kind.label(r), ""});
      }
    }
    waiting.insert(waiting.end(), others.begin(), others.end());
    return waiting;
  };
}

struct ReleaseListFlags : ListingFlags {
  std::string application;
};

CommandPtr releaseListCommand(App& app) {
  auto cmd = std::make_unique<cli::Command>("list");
  cmd->shortText = "List releases";
  cmd->args = cli::Args::None();
  auto flags = std::make_shared<ReleaseListFlags>();
  addListingFlags(app, *cmd, *flags,
                  [](const std::vector<std::string>&) { return &mustKind("releases"); });
  cmd->StringFlag("application", 0, &flags->application, "",
                  "list only the releases of this application");
  cmd->CompleteFlag("application", completeNames(app, "applications", kAnyNumber));
  cmd->run = [&app, flags](const std::vector<std::string>&) {
    ListingFlags listing = *flags;
    if (!flags->application.empty()) {
      // A bad --sort-by is refused before the application is looked up.
      if (flags->command->Changed("sort-by")) sortPath(flags->sortBy);
      const std::string projectID = app.resolver().resolveProject("");
      listing.keep = ownedBy(applicationID(app, projectID, flags->application));
    }
    list(app, mustKind("releases"), {}, false, listing);
  };
  return cmd;
}

struct ReleaseActionFlags {
  bool latest = false;
  bool previous = false;
  std::string application;
};

// releaseActionCommand makes approve and rollback: the action word is the
// subcommand's name and the last segment of the request path.
CommandPtr releaseActionCommand(App& app, const std::string& action, const std::string& shortText) {
  auto cmd = std::make_unique<cli::Command>(action + " [RELEASE]");
  cmd->shortText = shortText;
  cmd->args = cli::Args::AtMost(1);
  cmd->completeArgs = completeReleases(app);
  auto f = std::make_shared<ReleaseActionFlags>();
  const bool rollback = action == "rollback";
  cmd->BoolFlag("latest", 0, &f->latest, false,
                "use the newest release in the project (of the application with --application)");
  if (rollback) {
    cmd->BoolFlag("previous", 0, &f->previous, false,
                  "roll back to the release of --application before the one deployed");
  }
  cmd->StringFlag("application", 0, &f->application, "",
                  "with --latest" + std::string(rollback ? " or --previous" : "") +
                      ", pick among the releases of this application");
  cmd->CompleteFlag("application", completeNames(app, "applications", kAnyNumber));
  cmd->run = [&app, action, f](const std::vector<std::string>& args) {
    auto printer = app.printer(doneView("release " + action, false));
    if (f->latest && f->previous) throw Error("pass --latest or --previous, not both");
    if (f->previous && f->application.empty()) {
      throw Error("--previous needs --application: the release before the deployed one is "
                  "a release of one application");
    }
    if (args.empty() && !f->application.empty() && !f->latest && !f->previous) {
      throw Error("--application picks a release with --latest" +
                  std::string(action == "rollback" ? " or --previous" : "") +
                  "; pass one of them, or name the release");
    }
    client::Client& c = app.api();
    const std::string projectID = app.resolver().resolveProject("");
    const Kind& kind = mustKind("releases");
    Record release;
    if (!args.empty()) {
      release = app.resolver().findObject(kind, projectID, args.front());
      if (!f->application.empty() &&
          render::Field(release, "spec.applicationID") !=
              applicationID(app, projectID, f->application)) {
        throw Error("release " + render::Quote(args.front()) + " is not a release of application " +
                    render::Quote(f->application));
      }
    } else if (f->previous) {
      release = previousRelease(app, projectID, f->application);
    } else if (f->latest) {
      release = releasesOf(app, projectID, f->application).front().as_object();
    } else {
      throw Error("name a release or pass --latest");
    }
    const std::string id = recordID(kind, release, kind.label(release));
    const boost::json::value none = boost::json::object();
    c.Send("POST", kind.address(projectID, id).path + "/" + action, &none);
    printer->add(done("release", render::Field(release, "name"),
                      action + " requested for " + app.resolver().projectName(projectID)));
    printer->end();
  };
  return cmd;
}

}  // namespace

CommandPtr buildCommand(App& app) {
  auto cmd = std::make_unique<cli::Command>("build APPLICATION");
  cmd->aliases = {"builds"};
  cmd->shortText = "Start a build for an application";
  cmd->longText =
      "Start a build from the application repository and watch it with --wait. The\n"
      "platform resolves the branch to a commit, builds the Dockerfile, pushes the image,\n"
      "and creates the release that deploys it. Manual applications then wait for\n"
      "approval; the others deploy immediately.";
  cmd->example =
      "  # Build an application and wait until the build ends\n"
      "  tessarune-cli build sample-web-app -p sample-project --wait\n"
      "\n"
      "  # Build another branch\n"
      "  tessarune-cli build sample-web-app -p sample-project --ref release/1.4\n"
      "\n"
      "  # Build a pinned commit and give it 20 minutes\n"
      "  tessarune-cli build sample-web-app -p sample-project \\\n"
      "    --commit 3f2a9c1d0b8e7f6a5d4c3b2a1f0e9d8c7b6a5f4e --wait --timeout 20m";
  cmd->args = cli::Args::Exact(1);
  cmd->completeArgs = completeNames(app, "applications");
  auto f = std::make_shared<BuildFlags>();
  cmd->StringFlag("ref", 0, &f->ref, "main", "Git branch or tag to build");
  cmd->StringFlag("commit", 0, &f->commit, "",
                  "full Git commit SHA; resolved from the ref when omitted");
  cmd->BoolFlag("wait", 0, &f->wait, false, "wait until the build finishes");
  cmd->DurationFlag("timeout", 0, &f->timeout, kDefaultTimeout, "how long to wait for a build");
  cmd->run = [&app, f, self = cmd.get()](const std::vector<std::string>& args) {
    // Every flag is checked before the build is started.
    if (!f->wait && self->Changed("timeout")) {
      throw Hinted("--timeout has no effect without --wait",
                   "add --wait to wait until the build ends or the time-out passes");
    }
    if (f->timeout < nanoseconds::zero()) {
      throw Error("--timeout must be 0s or longer, not " + render::FormatDuration(f->timeout));
    }
    client::Client& c = app.api();
    // The applications read to find this one also name it in the table of
    // the finished build: a build changes no application, and the polls
    // read the build itself.
    app.resolver().keepCollections();
    const std::string projectID = app.resolver().resolveProject("");
    // Made before the build starts: a format that cannot be printed costs no
    // build. The finished build prints as a listed build does; a build
    // started prints its line, or the build record.
    auto printer = app.printer(f->wait ? recordsView(app, mustKind("builds"), projectID, true)
                                       : doneView("build", true));
    const Kind& applications = mustKind("applications");
    const std::string appID = applicationID(app, projectID, args.front());
    const std::string ref = first({f->ref, "main"});
    boost::json::object body{{"ref", ref}};
    if (!f->commit.empty()) body["commit"] = f->commit;
    const std::string buildsAt = applications.address(projectID, appID).path + "/build";
    boost::json::value answer = c.Post(buildsAt, body);
    const Record& build = asRecord(answer);
    std::string id, name;
    client::ReadText(build, "id", "build answer", &id);
    client::ReadText(build, "name", "build answer", &name);
    if (f->wait) {
      if (id.empty()) throw Error("the platform accepted the build but sent no build identifier");
      waitForBuild(app, *printer, projectID, id, name, f->timeout);
      return;
    }
    render::Item started =
        done("build", name, "started for " + args.front() + " on " + projectID + " (ref " + ref + ")",
             &answer);
    started.lines.push_back("Follow it with: tessarune-cli logs " + name + " -p " +
                            app.resolver().projectName(projectID) + " --follow");
    printer->add(started);
    printer->end();
  };
  return cmd;
}

CommandPtr logsCommand(App& app) {
  auto cmd = std::make_unique<cli::Command>("logs [BUILD]");
  cmd->aliases = {"log"};
  cmd->shortText = "Print the logs of a build";
  cmd->longText =
      "Print the build logs the platform captured. Name a build, or pass --application to\n"
      "read the newest build of that application. With --follow the command keeps printing\n"
      "while the build runs and stops when it finishes.";
  cmd->example =
      "  # Print the logs of a build\n"
      "  tessarune-cli logs sample-web-app-7 -p sample-project\n"
      "\n"
      "  # Follow the newest build of an application\n"
      "  tessarune-cli logs --application sample-web-app -p sample-project --follow";
  cmd->args = cli::Args::AtMost(1);
  auto f = std::make_shared<LogsFlags>();
  cmd->StringFlag("application", 0, &f->application, "",
                  "read the newest build of this application");
  cmd->BoolFlag("follow", 'f', &f->follow, false, "keep printing while the build runs");
  cmd->completeArgs = completeNames(app, "builds");
  cmd->CompleteFlag("application", completeNames(app, "applications", kAnyNumber));
  cmd->run = [&app, f](const std::vector<std::string>& args) {
    app.textOnly("logs");
    const std::string projectID = app.resolver().resolveProject("");
    Record build = pickBuild(app, projectID, args, f->application);
    const Kind& builds = mustKind("builds");
    const std::string logPath =
        buildPath(projectID, recordID(builds, build, builds.label(build))) + "/logs";
    if (f->follow) {
      followLogs(app, projectID, build, logPath);
    } else {
      printLogs(app, logPath);
    }
  };
  return cmd;
}

CommandPtr releaseCommand(App& app) {
  auto cmd = std::make_unique<cli::Command>("release");
  cmd->aliases = {"releases"};
  cmd->shortText = "Approve, roll back, or inspect releases";
  cmd->longText =
      "Releases are the deployment records the platform creates for each successful\n"
      "build. Manual applications wait in AwaitingApproval; approve them to deploy. A\n"
      "rollback deploys the image of an earlier successful release again, as a new\n"
      "release, so the history stays complete.";
  cmd->example =
      "  # List the releases of a project\n"
      "  tessarune-cli release list -p sample-project\n"
      "\n"
      "  # Approve the newest release\n"
      "  tessarune-cli release approve -p sample-project --latest\n"
      "\n"
      "  # Roll back to the newest release\n"
      "  tessarune-cli release rollback -p sample-project --latest\n"
      "\n"
      "  # Roll an application back to the release before the one deployed\n"
      "  tessarune-cli release rollback -p sample-project --previous --application sample-web-app";
  cmd->Add(releaseListCommand(app));
  cmd->Add(releaseActionCommand(app, "approve", "Approve a release that waits for approval"));
  cmd->Add(releaseActionCommand(app, "rollback", "Deploy the image of an earlier release again"));
  return cmd;
}

}  // namespace tr::cmd
