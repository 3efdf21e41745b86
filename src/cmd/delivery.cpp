// Delivery: build starts a build of an application and with --wait follows
// its phases to the end; logs prints a build's log and with --follow keeps
// printing until the build ends; release lists, approves and rolls back
// releases.
//
// Waiting and following poll through App::clock (every 3 s for builds, 2 s for
// logs) and make no request that is not named below. A poll that fails for a
// reason that may pass (client::Retryable: the connection, or an answer of
// 502, 503 or 504) is sent again after a pause, up to three times in a row
// and, in a wait, only before its deadline, each retry said on standard
// error; any other failed request ends the command at once, and a write is
// never sent twice. A request of a wait takes no longer than the time the
// wait has left (though never less than kLatePoll), and one that runs out of
// it ends the wait as timed out. While they poll, also in the middle of a
// request, Ctrl-C ends the command with status 130 and a message that the
// build goes on running on the platform. When standard error is a terminal,
// the wait shows its phases on one live line (render/progress.h) instead of
// one line per phase.
//
// Log text goes to standard output as sent, except on a terminal, where only
// colour sequences, line breaks and tabs pass and every other control
// character shows as an escape (render/log.h).
#include <algorithm>
#include <array>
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
#include "client/answer.h"
#include "cmd/app.h"
#include "cmd/commands.h"
#include "cmd/listing.h"
#include "resource/kinds.h"
#include "cmd/complete.h"
#include "render/log.h"
#include "render/progress.h"
#include "render/render.h"

namespace tr::cmd {

namespace {

using std::chrono::nanoseconds;

constexpr std::chrono::seconds kBuildPoll{3};
constexpr std::chrono::seconds kLogPoll{2};
constexpr std::chrono::minutes kDefaultTimeout{20};
// The least time a poll of a wait gets, also when the deadline is nearer or
// has passed: the poll after the deadline still reports a build that ended
// in time, and --timeout 0s still polls once.
constexpr std::chrono::seconds kLatePoll{2};

// The phases in which a build has ended. "Succeeded" is the one success;
// every other text, the empty one included, means it is still running.
constexpr std::array<std::string_view, 4> kTerminalPhases = {"Succeeded", "Failed", "Cancelled",
                                                             "Error"};
constexpr std::string_view kSucceeded = "Succeeded";

bool terminal(std::string_view phase) {
  return std::find(kTerminalPhases.begin(), kTerminalPhases.end(), phase) !=
         kTerminalPhases.end();
}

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

// pause sleeps one poll interval through the app's clock; a Ctrl-C before or
// during the sleep ends the wait.
void pause(App& app, nanoseconds interval, const std::function<std::string()>& interrupted) {
  if (InterruptGuard::Caught()) throw Interrupted(interrupted());
  app.clock.sleep(interval);
  if (InterruptGuard::Caught()) throw Interrupted(interrupted());
}

// request makes one request of a wait or a follow: Ctrl-C during it ends
// the wait with the wait's own message.
template <class Request>
auto request(const std::function<std::string()>& interrupted, Request&& send) {
  try {
    return send();
  } catch (const Interrupted&) {
    throw Interrupted(interrupted());
  }
}

// deadlineAfter: now plus the time-out, held at the clock's limits instead of
// wrapping around for very long time-outs.
Clock::TimePoint deadlineAfter(Clock::TimePoint now, nanoseconds timeout) {
  using TP = Clock::TimePoint;
  const auto since = now.time_since_epoch();
  if (timeout > nanoseconds::zero() && since > TP::max().time_since_epoch() - timeout) {
    return TP::max();
  }
  if (timeout < nanoseconds::zero() && since < TP::min().time_since_epoch() - timeout) {
    return TP::min();
  }
  return now + std::chrono::duration_cast<TP::duration>(timeout);
}

// How often in a row a poll is tried again, and the pause before the first
// retry; each further pause is twice the one before.
constexpr int kRetries = 3;
constexpr std::chrono::seconds kFirstRetryPause{1};

// How a wait or a follow polls: what it reads (in messages: "build web-7"),
// where a retry is said (one line, without its line break), Ctrl-C's
// message, and the deadline no retry may reach (none for a follow).
struct Polling {
  std::string what;
  std::function<void(const std::string&)> say;
  std::function<std::string()> interrupted;
  std::optional<Clock::TimePoint> deadline;
};

// polled: what read gives, read as a poll: a failure that may pass
// (client::Retryable) is read again after a pause, kRetries times in a row
// at the most and only while the pause ends before the deadline; any other
// failure, and the last one, ends the poll.
template <class Read>
auto polled(App& app, const Polling& p, Read&& read) {
  nanoseconds wait = kFirstRetryPause;
  for (int retry = 1;; ++retry) {
    try {
      return request(p.interrupted, read);
    } catch (const Error& e) {
      if (retry > kRetries || !client::Retryable(e)) throw;
      if (p.deadline && deadlineAfter(app.clock.now(), wait) >= *p.deadline) throw;
      std::string why = e.message();
      if (const auto* api = Find<client::ApiError>(e); api && !api->WebPage) {
        why = std::to_string(api->Status) + " " + why;
      }
      p.say("Warning: reading " + p.what + " failed: " + why + "; trying again in " +
            render::FormatDuration(wait) + " (" + std::to_string(retry) + " of " +
            std::to_string(kRetries) + ")");
      pause(app, wait, p.interrupted);
      wait *= 2;
    }
  }
}

// ---- build -----------------------------------------------------------------------

struct BuildFlags {
  std::string ref;
  std::string commit;
  bool wait = false;
  nanoseconds timeout{};
};

// BuildProgress shows the phases of a build on standard error: plain lines,
// one per new phase, or on a terminal one live line (phase, time waited, a
// spinner) rewritten in place that ends as the plain line of the last phase.
class BuildProgress {
 public:
  BuildProgress(App& app, std::string buildName)
      : app_(app),
        style_(render::StyleFor(app.errTerminal, app.env)),
        name_(render::Visible("build/" + buildName)),
        started_(app.clock.now()),
        line_(app.errOut, style_) {}

  bool live() const { return style_.live; }

  // phase: what the last poll said.
  void phase(const std::string& phase) {
    if (style_.live) {
      phase_ = phase;
      redraw();
      return;
    }
    if (phase == phase_) return;
    phase_ = phase;
    app_.errOut << name_ << " " << render::Visible(phase) << "\n";
    app_.errOut.flush();
  }

  // say writes line (a retry) on a line of its own; a live line goes on
  // below it at the next redraw.
  void say(const std::string& line) {
    if (line_.Shown()) {
      line_.End(render::Visible(line), true);
    } else {
      app_.errOut << render::Visible(line) << "\n";
      app_.errOut.flush();
    }
  }

  // tick moves the spinner and the time on.
  void tick() {
    ++frame_;
    redraw();
  }

  // end closes the live line as the plain line of the last phase (nothing
  // when no phase came); closed says whether a line break follows, which
  // the message of a Ctrl-C brings itself.
  void end(bool closed = true) {
    if (!style_.live) return;
    line_.End(phase_.empty() ? "" : name_ + " " + render::Phase(render::Visible(phase_), true),
              closed);
  }

 private:
  void redraw() {
    static constexpr std::string_view kSpinner = "|/-\\";
    const auto waited = std::chrono::duration_cast<std::chrono::seconds>(app_.clock.now() - started_);
    const std::string visiblePhase = render::Visible(phase_);
    const std::string tail = " (" + render::FormatDuration(waited) + ") " +
                             kSpinner[frame_ % kSpinner.size()];
    const std::string lead = phase_.empty() ? name_ : name_ + " ";
    line_.Show(lead + visiblePhase + tail, lead + render::Phase(visiblePhase, true) + tail);
  }

  App& app_;
  render::ProgressStyle style_;
  std::string name_;  // "build/NAME", visible
  Clock::TimePoint started_;
  render::LiveLine line_;
  std::string phase_;
  size_t frame_ = 0;
};

// The live line moves this often between two polls.
constexpr std::chrono::milliseconds kTick{250};

// waitForBuild polls the build at once and then every 3 seconds, showing
// each new phase on standard error, until it ends or the time-out passes. A
// poll made at or after the deadline that does not see the end times out.
void waitForBuild(App& app, render::Printer& printer, const std::string& projectID,
                  const std::string& buildID, const std::string& buildName, nanoseconds timeout) {
  client::Client& c = app.api();
  InterruptGuard guard;
  auto interrupted = [&] { return interruptedText(app, projectID, buildName); };
  const Clock::TimePoint deadline = deadlineAfter(app.clock.now(), timeout);
  const std::string path = buildPath(projectID, buildID);
  auto timedOut = [&] {
    return Error("timed out after " + render::FormatDuration(timeout) +
                 " waiting for build " + buildName +
                 "; it may still be running, check with tessarune-cli get builds -p " +
                 app.resolver().projectName(projectID));
  };
  // read: the build, fetched in the time the wait has left.
  auto read = [&] {
    const Clock::TimePoint now = app.clock.now();
    const nanoseconds left = deadline > now ? nanoseconds(deadline - now) : nanoseconds::zero();
    const auto budget = std::clamp<nanoseconds>(left, kLatePoll, client::kRequestTimeout);
    client::Client::Limit limit(c, std::chrono::steady_clock::now() +
                                       std::chrono::duration_cast<std::chrono::milliseconds>(budget));
    try {
      return c.GetObject(path);
    } catch (const Error& e) {
      if (Find<client::OutOfTime>(e)) throw timedOut();
      throw;
    }
  };
  BuildProgress progress(app, buildName);
  const Polling polling{"build " + buildName, [&](const std::string& line) { progress.say(line); },
                        interrupted, deadline};
  try {
    while (true) {
      Record build = polled(app, polling, read);
      std::string phase = render::Field(build, "status.phase");
      progress.phase(phase);
      if (phase == kSucceeded) {
        progress.end();
        const boost::json::value done(std::move(build));
        printer.add(done);
        printer.end();
        return;
      }
      if (terminal(phase)) {
        throw Error("build " + buildName + " ended as " + phase + ": " +
                    render::Dash(render::Field(build, "status.message")));
      }
      if (app.clock.now() >= deadline) throw timedOut();
      if (!progress.live()) {
        pause(app, kBuildPoll, interrupted);
        continue;
      }
      for (nanoseconds slept{0}; slept < kBuildPoll; slept += kTick) {
        pause(app, kTick, interrupted);
        progress.tick();
      }
    }
  } catch (const Interrupted&) {
    progress.end(false);
    throw;
  } catch (...) {
    progress.end();
    throw;
  }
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
  render::LogCursor cursor;
  while (true) {
    writeLog(app, cursor.next(polled(app, logPolling, [&] { return fetchLog(c, logPath); })));
    const std::string phase =
        render::Field(polled(app, buildPolling, [&] { return c.GetObject(path); }), "status.phase");
    if (terminal(phase)) {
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
