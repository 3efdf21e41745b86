// Waiting on records: the one road by which build --wait, wait and logs
// --follow poll the platform.
//
// A wait polls through App::clock and makes no request that is not named
// here. A poll that fails for a reason that may pass (client::Retryable:
// the connection, or an answer of 502, 503 or 504) is sent again after a
// pause, up to three times in a row and, in a wait, only before its
// deadline, each retry said on standard error; any other failed request ends
// the command at once. A request of a wait takes no longer than the time the
// wait has left (though never less than kLatePoll), and one that runs out of
// it ends the wait as timed out. While it polls, also in the middle of a
// request, Ctrl-C ends the command with status 130 and the wait's message.
// When standard error is a terminal, the phases show on one live line
// (render/progress.h) instead of one line per change.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cmd/app.h"

namespace tr::cmd {

// The least time a poll of a wait gets, also when the deadline is nearer or
// has passed: the poll after the deadline still reports a record that got
// there in time, and a time-out of 0s still polls once.
inline constexpr std::chrono::seconds kLatePoll{2};

// How a poll is read: what it reads (in messages: "build web-7"), where a
// retry is said (one line, without its line break), Ctrl-C's message, and
// the deadline no retry may reach (none for a follow).
struct Polling {
  std::string what;
  std::function<void(const std::string&)> say;
  std::function<std::string()> interrupted;
  std::optional<Clock::TimePoint> deadline;
};

// polled runs read as a poll: a failure that may pass is read again after
// a pause, three times in a row at the most and only while the pause ends
// before the deadline; any other failure, and the last one, ends the poll.
void polled(App& app, const Polling& p, const std::function<void()>& read);

// pause sleeps interval through the app's clock; a Ctrl-C before or during
// the sleep throws Interrupted with the message interrupted gives.
void pause(App& app, std::chrono::nanoseconds interval,
           const std::function<std::string()>& interrupted);

// One record a wait is on.
struct Awaited {
  const Kind* kind;
  std::string projectID;  // project kinds: the record's project; else empty
  std::string id;
  std::string name;  // how messages and progress lines name it
};

// What a wait says in its own words: the error of a wait whose deadline
// passed, and the message of one that Ctrl-C ended; each is given what every
// record reached: its phase, or kDeleted, or kNoPhase.
struct WaitWords {
  std::function<Error(const std::vector<std::string>& reached)> timedOut;
  std::function<std::string(const std::vector<std::string>& reached)> interrupted;
};

// waitFor polls the records, at once and then every interval, until each
// is in phase (or, for an empty phase, is gone), and returns the last
// record read of each (none for one gone). Each change of phase shows on
// standard error as "kind/name phase" ("kind/name deleted" for one gone). A
// record in a phase that cannot lead to phase (Kind::leadsTo) ends the wait
// at once: "build web-7 ended as Failed: MESSAGE" for a phase it never
// leaves, else "release web-v1 is Deployed, which never leads to
// AwaitingApproval: MESSAGE" (the message "-" when empty); so does a
// record gone while a phase is awaited: "application web was deleted". A
// poll made at or after the deadline that does not see the end fails with
// words.timedOut.
std::vector<std::optional<Record>> waitFor(App& app, const std::vector<Awaited>& records,
                                           const std::string& phase,
                                           std::chrono::nanoseconds timeout,
                                           std::chrono::nanoseconds interval,
                                           const WaitWords& words);

// What WaitWords are given of a record that reached no phase: it is gone,
// or no phase was read (none yet, or its record holds none).
inline constexpr const char* kDeleted = "deleted";
inline constexpr const char* kNoPhase = "no phase";

}  // namespace tr::cmd
