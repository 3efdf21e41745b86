// wait against a scripted platform: the requests of each poll, the phases
// on standard error, how it ends (reached, a phase that cannot lead there,
// gone, timed out, Ctrl-C), and what it refuses before any request.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "command_test.h"

namespace tr::testing {
namespace {

using namespace std::chrono_literals;
using ::testing::EndsWith;
using ::testing::IsEmpty;

const std::string kHostID = "40000000000000000000000000000001";
const std::string kCertID = "c0000000000000000000000000000001";

std::string record(const std::string& id, const std::string& name, const std::string& phase,
                   const std::string& message = "") {
  boost::json::object r{{"id", id}, {"name", name}};
  if (!phase.empty()) {
    boost::json::object status{{"phase", phase}};
    if (!message.empty()) status["message"] = message;
    r["status"] = std::move(status);
  }
  return boost::json::serialize(r);
}

// The command exited 1 and its last line on standard error is "Error: " +
// message, after the phases it showed.
::testing::AssertionResult EndedWith(const Result& r, const std::string& message) {
  if (r.status == 1 && r.err.ends_with("Error: " + message + "\n")) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "status " << r.status << "\nstderr: " << r.err;
}

class WaitTest : public ProjectTest {
 protected:
  // GET path answers the bodies in turn, the last one for ever after.
  void inTurn(const std::string& path, const std::vector<std::string>& bodies) {
    auto next = std::make_shared<size_t>(0);
    platform.on("GET", path, [bodies, next](const Recorded&) {
      const std::string& body = bodies[std::min(*next, bodies.size() - 1)];
      ++*next;
      return body == "404" ? answer(404, R"({"error":"host not found"})") : answer(200, body);
    });
  }
  // The host www of shop, found in its listing and then read at its own
  // address: a body for each read ("404": it is gone).
  void hostReads(const std::vector<std::string>& bodies) {
    platform.json(shopPath("hosts"), "[" + record(kHostID, "www", "Pending") + "]");
    inTurn(shopPath("hosts/" + kHostID), bodies);
  }
  // The certificate shop.test, a platform record with no address of its
  // own: every read lists the certificates, which hold it in these phases
  // in turn (an empty phase: it is gone), the first for the lookup.
  void certificatePhases(const std::vector<std::string>& phases) {
    std::vector<std::string> bodies;
    for (const auto& p : phases) {
      bodies.push_back(p.empty() ? "[]" : "[" + record(kCertID, "shop.test", p) + "]");
    }
    inTurn(api("/certificates"), bodies);
  }
  std::string host(const std::string& phase, const std::string& message = "") {
    return record(kHostID, "www", phase, message);
  }
  const std::string readHost = "GET " + shopPath("hosts/" + kHostID);
  const std::string listCertificates = "GET " + api("/certificates");
};

TEST_F(WaitTest, PollsEveryTwoSecondsUntilEachRecordIsInThePhase) {
  hostReads({host("Pending"), host("Ready")});
  certificatePhases({"Pending", "Pending", "Pending", "Ready"});
  auto r = run({"wait", "host/www", "certificate/shop.test", "--for", "phase=Ready"});
  ASSERT_TRUE(Succeeded(r));
  EXPECT_EQ(r.out, "host/www reached Ready\ncertificate/shop.test reached Ready\n");
  EXPECT_EQ(r.err, "host/www Pending\ncertificate/shop.test Pending\nhost/www Ready\n"
                   "certificate/shop.test Ready\n");
  // The lookups, then a round for each poll: a record already there is not read again.
  EXPECT_EQ(sent(), (std::vector<std::string>{"GET " + api("/projects"), "GET " + shopPath("hosts"),
                                              listCertificates, readHost, listCertificates,
                                              readHost, listCertificates, listCertificates}));
  EXPECT_EQ(clock.sleeps, (std::vector<Clock::Duration>{2s, 2s}));

  // The documents are the records as last read.
  certificatePhases({"Ready"});
  auto json = run({"wait", "certificates", "shop.test", "--for", "phase=Ready", "-o", "json"});
  ASSERT_TRUE(Succeeded(json));
  EXPECT_EQ(boost::json::parse(json.out), boost::json::parse(record(kCertID, "shop.test", "Ready")));
}

TEST_F(WaitTest, EndsAtOnceInAPhaseThatCannotLeadThere) {
  struct Case {
    std::string kind, name, path, awaited;
    std::vector<std::string> bodies;
    std::string error;  // empty: it got there
    int reads;
  };
  const std::string build = "b0000000000000000000000000000001";
  const std::string release = "e0000000000000000000000000000001";
  auto rec = [](const std::string& id, const std::string& name) {
    return [id, name](const std::string& phase, const std::string& message = "") {
      return record(id, name, phase, message);
    };
  };
  auto b = rec(build, "web-7");
  auto r = rec(release, "web-v1");
  const std::vector<Case> cases = {
      // A host that is Ready may lose its zone and be Pending again.
      {"hosts", "www", "hosts/" + kHostID, "Pending", {host("Ready"), host("Pending")}, "", 2},
      // A build that ended otherwise, in the words of build --wait.
      {"builds", "web-7", "builds/" + build, "Succeeded",
       {b("Running"), b("Failed", "step 3 failed")}, "build web-7 ended as Failed: step 3 failed", 2},
      {"builds", "web-7", "builds/" + build, "Running", {b("Pending"), b("Succeeded", " ")},
       "build web-7 ended as Succeeded: -", 2},
      // A release deployed is never awaiting approval again; one replaced stays so.
      {"releases", "web-v1", "releases/" + release, "AwaitingApproval", {r("Deployed", "serving")},
       "release web-v1 is Deployed, which never leads to AwaitingApproval: serving", 1},
      {"releases", "web-v1", "releases/" + release, "Deployed", {r("Superseded")},
       "release web-v1 ended as Superseded: -", 1},
      // A phase the table does not know may lead anywhere.
      {"releases", "web-v1", "releases/" + release, "Deployed", {r("Rolling"), r("Deployed")}, "", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " " + c.awaited);
    platform.json(shopPath(c.kind), "[" + record(c.path.substr(c.path.find('/') + 1), c.name, "x") + "]");
    inTurn(shopPath(c.path), c.bodies);
    platform.clear();
    auto run1 = run({"wait", c.kind + "/" + c.name, "--for", "phase=" + c.awaited});
    if (c.error.empty()) {
      EXPECT_TRUE(Succeeded(run1));
    } else {
      EXPECT_TRUE(EndedWith(run1, c.error));
    }
    EXPECT_EQ(platform.count("GET", shopPath(c.path)), c.reads);
  }

  // A record gone while a phase is awaited: the platform's answer, or, where
  // the collection is read, the record's absence.
  hostReads({host("Pending"), "404"});
  EXPECT_TRUE(EndedWith(run({"wait", "host/www", "--for", "phase=Ready"}), "host not found"));
  certificatePhases({"Pending", "Pending", ""});
  EXPECT_TRUE(EndedWith(run({"wait", "certificate/shop.test", "--for", "phase=Ready"}),
                         "certificate shop.test was deleted"));
}

TEST_F(WaitTest, DeletionEndsWhenEveryRecordIsGone) {
  hostReads({host("Ready"), "404"});
  certificatePhases({"Ready", "Ready", "Ready", ""});
  auto r = run({"wait", "host/www", "certificate/shop.test", "host/gone", "--for", "delete"});
  ASSERT_TRUE(Succeeded(r));
  // A record not found at the start is gone already.
  EXPECT_EQ(r.out, "host/www deleted\ncertificate/shop.test deleted\nhost/gone deleted\n");
  EXPECT_EQ(r.err, "host/www Ready\ncertificate/shop.test Ready\nhost/www deleted\n"
                   "certificate/shop.test deleted\n");
  EXPECT_EQ(platform.count("GET", api("/certificates")), 4) << "one lookup, then one a round";
  EXPECT_EQ(clock.sleeps, (std::vector<Clock::Duration>{2s, 2s}));
}

TEST_F(WaitTest, ATimeOutSaysWhatEachRecordReached) {
  hostReads({host("Pending")});
  certificatePhases({"Pending"});
  // Polls at 0 and 2 s come before the deadline, the one at 4 s after it.
  auto r = run({"wait", "host/www", "certificate/shop.test", "--for", "delete", "--timeout", "3s"});
  EXPECT_TRUE(EndedWith(r, "timed out after 3s waiting for deletion: host/www Pending, "
                            "certificate/shop.test Pending"));
  EXPECT_EQ(platform.count("GET", shopPath("hosts/" + kHostID)), 3);

  hostReads({host("")});
  platform.clear();
  auto zero = run({"wait", "host/www", "--for", "phase=Ready", "--timeout", "0s"});
  EXPECT_TRUE(EndedWith(zero, "timed out after 0s waiting for phase Ready: host/www no phase"));
  EXPECT_EQ(platform.count("GET", shopPath("hosts/" + kHostID)), 1);
}

TEST_F(WaitTest, RefusesBeforeAnyRequest) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{"wait", "host/www"}, "Error: --for is required: phase=PHASE or delete\n"},
      {{"wait", "host/www", "--for", "ready"},
       "Error: --for takes phase=PHASE or delete, not \"ready\"\n"},
      {{"wait", "host/www", "--for", "phase= "},
       "Error: --for takes phase=PHASE or delete, not \"phase= \"\n"},
      {{"wait", "host/www", "certificate/shop.test", "--for", "phase=ready"},
       "Error: hosts never reach phase \"ready\"; their phases are Pending, Ready\n"
       "Did you mean Ready?\n"},
      {{"wait", "host/www", "application/web", "--for", "phase=Ready"},
       "Error: applications never reach phase \"Ready\"; their phases are Pending, Running, "
       "Failed\n"},
      {{"wait", "user/dev@shop.test", "--for", "phase=Active"},
       "Error: users carry no phase; --for phase= waits on projects, applications, "
       "repositories, secrets, hosts, builds, releases, tenants, certificates, dnszones\n"},
      {{"wait", "hosts", "--for", "delete"},
       "Error: name the hosts to wait for: host/NAME, or hosts NAME...\n"},
      {{"wait", "host/www", "--for", "delete", "--timeout", "-1s"},
       "Error: --timeout must be 0s or longer, not -1s\n"},
      {{"wait", "host/www", "--for", "delete", "-o", "csv"},
       "Error: unsupported output \"csv\"; use table, json, yaml, or name\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.err);
    platform.clear();
    auto r = run(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_THAT(sent(), IsEmpty());
  }
}

TEST_F(WaitTest, CtrlCEndsTheWaitWithStatus130) {
  hostReads({host("Pending")});
  clock.onSleep = [](size_t n) {
    if (n == 1) raise(SIGINT);
  };
  auto r = run({"wait", "host/www", "--for", "phase=Ready"});
  EXPECT_EQ(r.status, 130);
  EXPECT_THAT(r.err, EndsWith("\ninterrupted while waiting for phase Ready: host/www Pending\n"));
  EXPECT_EQ(platform.count("GET", shopPath("hosts/" + kHostID)), 1);
}

}  // namespace
}  // namespace tr::testing
