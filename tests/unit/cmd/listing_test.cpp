// The listing habits of get, release list and token list: --sort-by,
// --no-headers and --watch, the watch polling through the fake clock and
// ended by a Ctrl-C raised from inside a sleep.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>
#include <malloc.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <thread>

#include "base/strings.h"
#include "command_test.h"

namespace tr::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Values of every sort kind under spec.replicas, names that differ in byte
// order from letter order.
const std::string kMixedApps =
    R"([{"id":"a1","name":"web","spec":{"replicas":2}},)"
    R"({"id":"a2","name":"api","spec":{"replicas":10}},)"
    R"({"id":"a3","name":"worker","spec":{}},)"
    R"({"id":"a4","name":"db","spec":{"replicas":-1}},)"
    R"({"id":"a5","name":"cache","spec":{"replicas":2}},)"
    R"({"id":"a6","name":"big","spec":{"replicas":18446744073709551615}},)"
    R"({"id":"a7","name":"half","spec":{"replicas":2.5}},)"
    R"({"id":"a8","name":"Text","spec":{"replicas":"3"}},)"
    R"({"id":"a9","name":"éclair","spec":{"replicas":true}}])";

class ListingTest : public ProjectTest {};

TEST_F(ListingTest, SortByOrdersNumbersTextsAndMissingValuesStably) {
  platform.json(shopPath("applications"), kMixedApps);
  struct Case {
    std::string path;
    std::string names;
  } cases[] = {
      {"spec.replicas", "db web cache half api big Text éclair worker"},
      {".spec.replicas", "db web cache half api big Text éclair worker"},
      {"{.spec.replicas}", "db web cache half api big Text éclair worker"},
      {"name", "Text api big cache db half web worker éclair"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto r = run({"get", "applications", "-o", "name", "--sort-by", c.path});
    ASSERT_TRUE(Succeeded(r));
    std::string names;
    for (const std::string& line : Split(r.out, '\n')) {
      if (!line.empty()) names += (names.empty() ? "" : " ") + line.substr(line.find('/') + 1);
    }
    EXPECT_EQ(names, c.names);
  }
}

TEST_F(ListingTest, SortByAndNoHeadersInEveryListingCommand) {
  platform.json(shopPath("releases"),
                R"([{"id":"r1","name":"web-v2","createdAt":"2026-01-02T00:00:00Z"},)"
                R"({"id":"r2","name":"web-v1","createdAt":"2026-01-01T00:00:00Z"}])");
  platform.json(api("/tokens"), R"([{"id":"k1","name":"laptop","prefix":"tsr_b"},)"
                                R"({"id":"k2","name":"ci","prefix":"tsr_a"}])");
  platform.json(shopPath("hosts"), R"([{"id":"h1","name":"www","spec":{"hostname":"www.shop.test"}},)"
                                   R"({"id":"h2","name":"api","spec":{"hostname":"api.shop.test"}}])");
  struct Case {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"release", "list", "--sort-by", "createdAt", "-o", "name"}, "release/web-v1\nrelease/web-v2\n"},
      {{"token", "list", "--sort-by", "prefix", "-o", "json", "--jq", ".[].name"}, "ci\nlaptop\n"},
      // Without headers the titles take no width either.
      {{"get", "hosts", "--no-headers", "--sort-by", "name"},
       "api  api.shop.test\nwww  www.shop.test\n"},
      {{"get", "hosts", "--sort-by", "spec.hostname"},
       "NAME  HOSTNAME       TLS  PHASE  AGE\n"
       "api   api.shop.test\n"
       "www   www.shop.test\n"},
      // --no-headers is about tables; the other formats are as they were.
      {{"get", "hosts", "www", "--no-headers", "-o", "name"}, "host/www\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Join(c.args, " "));
    auto r = run(c.args);
    ASSERT_TRUE(Succeeded(r));
    EXPECT_EQ(r.out, c.out);
  }
}

TEST_F(ListingTest, ABadSortPathIsRefusedBeforeAnyRequest) {
  struct Case {
    std::string path, message;
  } cases[] = {
      {"", "--sort-by needs a field path, for example --sort-by createdAt"},
      {" . ", "--sort-by needs a field path, for example --sort-by createdAt"},
      {"{}", "--sort-by needs a field path, for example --sort-by createdAt"},
      {"spec..replicas",
       "--sort-by \"spec..replicas\": a field path is names joined by dots, for example "
       "spec.replicas"},
      {"spec.", "--sort-by \"spec.\": a field path is names joined by dots, for example spec.replicas"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    platform.clear();
    auto r = run({"get", "applications", "--sort-by=" + c.path});
    EXPECT_TRUE(FailedWith(r, c.message));
    EXPECT_THAT(platform.requests(), IsEmpty());
  }
}

// A path that none of the listed records has is a typing error, named with
// the closest path they do have; one record that has it (null counts) is
// enough, and an empty listing has nothing to check.
TEST_F(ListingTest, ASortPathNoListedRecordHasIsRefused) {
  platform.json(shopPath("applications"), kMixedApps);
  platform.json(shopPath("hosts"), R"([{"id":"h1","name":"www","spec":{"tls":null}}])");
  platform.json(shopPath("secrets"), "[]");
  struct Case {
    std::vector<std::string> args;
    std::string error;  // empty: the listing prints
  } cases[] = {
      {{"get", "apps", "--sort-by", "nme"},
       "--sort-by \"nme\": no listed application has that field\nDid you mean name?"},
      {{"get", "apps", "--sort-by", "{.spec.replica}"},
       "--sort-by \"{.spec.replica}\": no listed application has that field\nDid you mean "
       "spec.replicas?"},
      {{"get", "apps", "--sort-by", "status.phase"},
       "--sort-by \"status.phase\": no listed application has that field"},
      // Named records are checked alike, and so is the first listing of a watch.
      {{"get", "apps", "web", "--sort-by", "spec.replicas.x", "-o", "json"},
       "--sort-by \"spec.replicas.x\": no listed application has that field\nDid you mean "
       "spec.replicas?"},
      {{"get", "apps", "--watch", "--sort-by", "nme"},
       "--sort-by \"nme\": no listed application has that field\nDid you mean name?"},
      {{"get", "apps", "--sort-by", "spec"}, ""},
      {{"get", "hosts", "--sort-by", "spec.tls"}, ""},
      {{"get", "secrets", "--sort-by", "nme"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Join(c.args, " "));
    auto r = run(c.args);
    if (c.error.empty()) {
      EXPECT_TRUE(Succeeded(r));
      continue;
    }
    EXPECT_TRUE(FailedWith(r, c.error));
    EXPECT_EQ(r.out, "");
  }
}

// ---- watch -----------------------------------------------------------------------

std::string host(const std::string& id, const std::string& name, const std::string& phase) {
  return R"({"id":")" + id + R"(","name":")" + name + R"(","spec":{"hostname":")" + name +
         R"(.shop.test"},"status":{"phase":")" + phase + R"("}})";
}

class WatchTest : public ProjectTest {
 protected:
  WatchTest() {
    struct sigaction now {};
    sigaction(SIGINT, nullptr, &now);
    handler_ = now.sa_handler;
  }
  ~WatchTest() override {
    struct sigaction now {};
    sigaction(SIGINT, nullptr, &now);
    EXPECT_EQ(now.sa_handler, handler_) << "the Ctrl-C handler is only there while watching";
  }

  // The collection at path answers the listings in turn, one per poll: the
  // first to the listing, each later one after a sleep. The sleep after the
  // last one is ended by Ctrl-C.
  void listingsInTurn(const std::string& path, std::vector<std::string> listings) {
    platform.json(path, listings.front());
    clock.sleeps.clear();
    clock.onSleep = [this, path, listings](size_t n) {
      if (n < listings.size()) {
        platform.json(path, listings[n]);
      } else {
        raise(SIGINT);
      }
    };
  }

 private:
  void (*handler_)(int) = nullptr;
};

TEST_F(WatchTest, PrintsEachChangeUnderTheFirstHeaderUntilCtrlC) {
  listingsInTurn(shopPath("hosts"),
                 {"[" + host("h1", "www", "Pending") + "," + host("h2", "shop", "Ready") + "]",
                  // www changed, api new, shop unchanged
                  "[" + host("h1", "www", "Ready") + "," + host("h2", "shop", "Ready") + "," +
                      host("h3", "api", "Pending") + "]",
                  // nothing changed
                  "[" + host("h1", "www", "Ready") + "," + host("h2", "shop", "Ready") + "," +
                      host("h3", "api", "Pending") + "]",
                  // shop gone
                  "[" + host("h1", "www", "Ready") + "," + host("h3", "api", "Pending") + "]"});
  auto r = run({"get", "hosts", "--watch"});
  ASSERT_TRUE(Succeeded(r));
  EXPECT_EQ(r.out,
            "NAME  HOSTNAME        TLS  PHASE    AGE\n"
            "www   www.shop.test        Pending\n"
            "shop  shop.shop.test       Ready\n"
            "www   www.shop.test        Ready\n"
            "api   api.shop.test        Pending\n"
            "shop  shop.shop.test       Deleted\n");
  EXPECT_EQ(r.err, "") << "Ctrl-C ends a watch quietly";
  EXPECT_EQ(clock.sleeps, std::vector<Clock::Duration>(4, std::chrono::seconds(2)));
  EXPECT_EQ(platform.count("GET", shopPath("hosts")), 4) << "no poll after Ctrl-C";
}

TEST_F(WatchTest, OtherFormatsPrintEveryRecordAsAnEventOfOneShape) {
  // The first listing and every change after it come in one shape, so one
  // --jq filter serves the whole watch: an event of each record listed
  // first, then one of each change.
  const std::vector<std::string> listings = {
      "[" + host("h1", "www", "Pending") + "]",
      "[" + host("h1", "www", "Ready") + "," + host("h3", "api", "Pending") + "]",
      "[" + host("h3", "api", "Pending") + "]"};
  auto yaml = [](const std::string& id, const std::string& name, const std::string& phase,
                 const std::string& type) {
    return "object:\n    id: " + id + "\n    name: " + name + "\n    spec:\n        hostname: " +
           name + ".shop.test\n    status:\n        phase: " + phase + "\ntype: " + type + "\n";
  };
  struct Case {
    std::vector<std::string> flags;
    std::string out;
  } cases[] = {
      {{"-o", "name"}, "host/www\nhost/www\nhost/api\nhost/www\n"},
      {{"--jq", R"jq("\(.type) \(.object.name)")jq"},
       "ADDED www\nMODIFIED www\nADDED api\nDELETED www\n"},
      {{"-o", "json"},
       R"({"object":)" + host("h1", "www", "Pending") + R"(,"type":"ADDED"})" "\n"
       R"({"object":)" + host("h1", "www", "Ready") + R"(,"type":"MODIFIED"})" "\n"
       R"({"object":)" + host("h3", "api", "Pending") + R"(,"type":"ADDED"})" "\n"
       R"({"object":)" + host("h1", "www", "Ready") + R"(,"type":"DELETED"})" "\n"},
      {{"-o", "yaml"}, yaml("h1", "www", "Pending", "ADDED") + "---\n" +
                           yaml("h1", "www", "Ready", "MODIFIED") + "---\n" +
                           yaml("h3", "api", "Pending", "ADDED") + "---\n" +
                           yaml("h1", "www", "Ready", "DELETED")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Join(c.flags, " "));
    listingsInTurn(shopPath("hosts"), listings);
    std::vector<std::string> args = {"get", "hosts", "-w"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    clock.sleeps.clear();
    auto r = run(args);
    ASSERT_TRUE(Succeeded(r));
    EXPECT_EQ(r.out, c.out);
  }
}

TEST_F(WatchTest, AfterAnEmptyListingTheFirstChangeBringsTheHeader) {
  const std::string small =
      R"([{"id":"f1","name":"small","spec":{"cpu":"250m","description":"web"}}])";
  struct Case {
    std::vector<std::string> flags;
    std::string out;
  } cases[] = {
      // Pod flavors have no phase column: a deletion gets a column of its own.
      {{}, "NAME   CPU   MEMORY  STORAGE  DESCRIPTION\n"
           "small  250m                   web\n"
           "small  250m                   web          Deleted\n"},
      // Empty columns stay columns, two blanks wide.
      {{"--no-headers"}, "small  250m      web\nsmall  250m      web  Deleted\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Join(c.flags, " "));
    listingsInTurn(api("/podflavors"), {"[]", small, "[]"});
    std::vector<std::string> args = {"get", "flavors", "--watch"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    auto r = run(args);
    ASSERT_TRUE(Succeeded(r));
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "No podflavors found.\n");
  }
}

TEST_F(WatchTest, NamedRecordsAreTheOnlyOnesWatched) {
  listingsInTurn(shopPath("hosts"),
                 {"[" + host("h1", "www", "Pending") + "," + host("h2", "shop", "Ready") + "]",
                  "[" + host("h1", "www", "Ready") + "," + host("h2", "shop", "Failed") + "," +
                      host("h3", "api", "Pending") + "]"});
  auto r = run({"get", "hosts/www", "-w", "-o", "name", "--sort-by", "name"});
  ASSERT_TRUE(Succeeded(r));
  EXPECT_EQ(r.out, "host/www\nhost/www\n");
}

TEST_F(WatchTest, AFailedPollEndsTheWatchWithItsError) {
  platform.json(shopPath("hosts"), "[" + host("h1", "www", "Pending") + "]");
  clock.onSleep = [this](size_t n) {
    if (n == 2) platform.on("GET", shopPath("hosts"), 503, R"({"error":"host store down"})");
  };
  auto r = run({"get", "hosts", "-w", "-o", "name"});
  EXPECT_TRUE(FailedWith(r, "host store down"));
  EXPECT_EQ(r.out, "host/www\n");
  EXPECT_EQ(clock.sleeps.size(), 2u);
}

TEST_F(WatchTest, CtrlCDuringTheFirstSleepPrintsNothingMore) {
  listingsInTurn(api("/tokens"), {R"([{"id":"k1","name":"ci"}])"});
  auto r = run({"token", "list", "-w", "-o", "name"});
  ASSERT_TRUE(Succeeded(r));
  EXPECT_EQ(r.out, "token/ci\n");
  EXPECT_THAT(sent(), ElementsAre("GET " + api("/tokens")));
}

// The memory this process has resident, in bytes.
size_t residentBytes() {
  size_t pages = 0, resident = 0;
  std::ifstream("/proc/self/statm") >> pages >> resident;
  return resident * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

TEST_F(WatchTest, MemoryStaysFlatOverPolls) {
  if (UnderSanitizers()) GTEST_SKIP() << "the sanitizers keep freed memory aside";
  // A collection of 3,000 records that stays the same: every poll reads it
  // whole and prints nothing, and what a poll holds is given back.
  std::string records = "[";
  for (int i = 0; i < 3000; ++i) {
    if (i > 0) records += ",";
    records += host("h" + std::to_string(i), "host-" + std::to_string(i), "Ready");
  }
  records += "]";
  platform.json(shopPath("hosts"), records);
  // Large blocks mapped and given back whole, the fake platform's answers
  // among them: what stays resident is what is held.
  mallopt(M_MMAP_THRESHOLD, 128 << 10);
  std::vector<size_t> resident;
  clock.onSleep = [&](size_t n) {
    resident.push_back(residentBytes());
    if (n == 40) raise(SIGINT);
  };
  auto r = run({"get", "hosts", "-w", "-o", "name"});
  ASSERT_TRUE(Succeeded(r));
  ASSERT_EQ(resident.size(), 40u);
  EXPECT_EQ(platform.count("GET", shopPath("hosts")), 40);
  // After the first polls have sized what a poll takes, thirty more add
  // less than a megabyte in all (a poll's records are a megabyte).
  EXPECT_LT(resident.back(), resident[9] + (size_t{1} << 20))
      << "from " << resident[9] << " to " << resident.back();
}

TEST_F(WatchTest, CtrlCEndsAFilterThatIsStillRunning) {
  platform.json(shopPath("hosts"), "[" + host("h1", "www", "Pending") + "]");
  // Ctrl-C comes while the filter over the first listing still counts:
  // once the watch took Ctrl-C over, however slowly a busy machine got there.
  std::thread ctrlC([] {
    for (int waited = 0; waited < 10000; ++waited) {
      struct sigaction now {};
      sigaction(SIGINT, nullptr, &now);
      if (now.sa_handler != SIG_DFL) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    kill(getpid(), SIGINT);
  });
  const auto start = std::chrono::steady_clock::now();
  auto r = run({"get", "hosts", "-w", "--jq", "last(range(1e12))"});
  ctrlC.join();
  EXPECT_TRUE(Succeeded(r)) << "a watch ended by Ctrl-C ends quietly";
  EXPECT_EQ(r.out, "");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_TRUE(clock.sleeps.empty());
}

}  // namespace
}  // namespace tr::testing
