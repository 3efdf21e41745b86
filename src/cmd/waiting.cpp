#include "cmd/waiting.h"

#include <algorithm>
#include <map>
#include <ostream>

#include "base/error.h"
#include "base/interrupt.h"
#include "render/progress.h"
#include "render/render.h"

namespace tr::cmd {

namespace {

using std::chrono::nanoseconds;

// request makes one request of a wait or a follow: Ctrl-C during it ends
// the wait with the wait's own message.
void request(const std::function<std::string()>& interrupted, const std::function<void()>& send) {
  try {
    send();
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

// The live line moves this often between two polls.
constexpr std::chrono::milliseconds kTick{250};

// Progress shows the phases of the records of a wait on standard error:
// plain lines, one per change, or on a terminal one live line (each
// record's phase, the time waited, a spinner) rewritten in place that ends
// as the plain text of the last phases.
class Progress {
 public:
  Progress(App& app, const std::vector<Awaited>& records)
      : app_(app),
        style_(render::StyleFor(app.errTerminal, app.env)),
        started_(app.clock.now()),
        line_(app.errOut, style_) {
    for (const Awaited& r : records) {
      names_.push_back(render::Visible(r.kind->singular + "/" + r.name));
    }
    phases_.resize(records.size());
  }

  bool live() const { return style_.live; }

  // phase: what the last poll said of record i.
  void phase(std::size_t i, const std::string& phase) {
    if (style_.live) {
      phases_[i] = phase;
      redraw();
      return;
    }
    if (phase == phases_[i]) return;
    phases_[i] = phase;
    app_.errOut << names_[i] << " " << render::Visible(phase) << "\n";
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

  // end closes the live line as the plain text of the last phases (nothing
  // when no phase came); closed says whether a line break follows, which
  // the message of a Ctrl-C brings itself.
  void end(bool closed = true) {
    if (!style_.live) return;
    bool any = false;
    for (const std::string& p : phases_) any = any || !p.empty();
    line_.End(any ? text(true) : "", closed);
  }

 private:
  // text: "kind/name phase" of each record, joined by ", ".
  std::string text(bool coloured) const {
    std::string out;
    for (std::size_t i = 0; i < names_.size(); ++i) {
      if (i > 0) out += ", ";
      out += names_[i];
      if (!phases_[i].empty()) {
        out += " " + (coloured ? render::Phase(render::Visible(phases_[i]), true)
                               : render::Visible(phases_[i]));
      }
    }
    return out;
  }

  void redraw() {
    static constexpr std::string_view kSpinner = "|/-\\";
    const auto waited =
        std::chrono::duration_cast<std::chrono::seconds>(app_.clock.now() - started_);
    const std::string tail = " (" + render::FormatDuration(waited) + ") " +
                             kSpinner[frame_ % kSpinner.size()];
    line_.Show(text(false) + tail, text(true) + tail);
  }

  App& app_;
  render::ProgressStyle style_;
  std::vector<std::string> names_;  // "kind/name", visible
  Clock::TimePoint started_;
  render::LiveLine line_;
  std::vector<std::string> phases_;
  size_t frame_ = 0;
};

}  // namespace

void pause(App& app, nanoseconds interval, const std::function<std::string()>& interrupted) {
  if (InterruptGuard::Caught()) throw Interrupted(interrupted());
  app.clock.sleep(interval);
  if (InterruptGuard::Caught()) throw Interrupted(interrupted());
}

void polled(App& app, const Polling& p, const std::function<void()>& read) {
  nanoseconds wait = kFirstRetryPause;
  for (int retry = 1;; ++retry) {
    try {
      request(p.interrupted, read);
      return;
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

std::vector<std::optional<Record>> waitFor(App& app, const std::vector<Awaited>& records,
                                           const std::string& phase, nanoseconds timeout,
                                           nanoseconds interval, const WaitWords& words) {
  client::Client& c = app.api();
  InterruptGuard guard;
  const bool deletion = phase.empty();
  std::vector<std::optional<Record>> last(records.size());
  std::vector<std::string> reached(records.size(), kNoPhase);
  std::vector<bool> done(records.size(), false);
  auto interrupted = [&] { return words.interrupted(reached); };
  const Clock::TimePoint deadline = deadlineAfter(app.clock.now(), timeout);
  Progress progress(app, records);

  // The collections of the platform kinds, whose records have no address
  // of their own, read once a round.
  std::map<std::string, Records> listed;
  // read: record i, or none when it is gone, fetched in the time the wait
  // has left.
  auto read = [&](const Awaited& r) -> std::optional<Record> {
    const Clock::TimePoint now = app.clock.now();
    const nanoseconds left = deadline > now ? nanoseconds(deadline - now) : nanoseconds::zero();
    const auto budget = std::clamp<nanoseconds>(left, kLatePoll, client::kRequestTimeout);
    client::Client::Limit limit(c,
                                std::chrono::steady_clock::now() +
                                    std::chrono::duration_cast<std::chrono::milliseconds>(budget));
    const Kind::Address at = r.kind->address(r.projectID, r.id);
    try {
      if (at.bodyKey.empty()) {
        try {
          return c.GetObject(at.path);
        } catch (const Error& e) {
          const auto* answer = Find<client::ApiError>(e);
          if (deletion && answer && answer->Status == 404) return std::nullopt;
          throw;
        }
      }
      auto found = listed.find(at.path);
      if (found == listed.end()) found = listed.emplace(at.path, c.GetList(at.path)).first;
      for (const auto& v : found->second) {
        if (v.is_object() && render::Field(v.get_object(), "id") == r.id) return v.get_object();
      }
      return std::nullopt;
    } catch (const Error& e) {
      if (Find<client::OutOfTime>(e)) throw words.timedOut(reached);
      throw;
    }
  };

  try {
    while (true) {
      listed.clear();
      for (std::size_t i = 0; i < records.size(); ++i) {
        if (done[i]) continue;
        const Awaited& r = records[i];
        const Polling polling{r.kind->singular + " " + r.name,
                              [&](const std::string& line) { progress.say(line); }, interrupted,
                              deadline};
        std::optional<Record> now;
        polled(app, polling, [&] { now = read(r); });
        if (!now) {
          reached[i] = kDeleted;
          progress.phase(i, kDeleted);
          if (!deletion) throw Error(r.kind->singular + " " + r.name + " was deleted");
          done[i] = true;
          last[i].reset();
          continue;
        }
        const std::string at = render::Field(*now, "status.phase");
        reached[i] = at.empty() ? kNoPhase : at;
        progress.phase(i, at);
        last[i] = std::move(now);
        if (deletion) continue;
        if (at == phase) {
          done[i] = true;
        } else if (!r.kind->leadsTo(at, phase)) {
          const std::string message = render::Dash(render::Field(*last[i], "status.message"));
          const std::string what = r.kind->singular + " " + r.name;
          if (r.kind->ended(at)) throw Error(what + " ended as " + at + ": " + message);
          throw Error(what + " is " + at + ", which never leads to " + phase + ": " + message);
        }
      }
      if (std::all_of(done.begin(), done.end(), [](bool d) { return d; })) {
        progress.end();
        return last;
      }
      if (app.clock.now() >= deadline) throw words.timedOut(reached);
      if (!progress.live()) {
        pause(app, interval, interrupted);
        continue;
      }
      for (nanoseconds slept{0}; slept < interval; slept += kTick) {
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

}  // namespace tr::cmd
