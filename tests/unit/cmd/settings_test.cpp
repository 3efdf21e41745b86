// settings view and settings set against a scripted platform.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <string>
#include <vector>

#include "command_test.h"
#include "test_support.h"

namespace tr::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace json = boost::json;

// Each test runs a settings command through run() and compares its printed text or its error with
// an exact string. The fixture answers a GET on this path with kCurrent and a PUT with kUpdated,
// and tests script the path again when they need another answer. A change takes two steps: read
// the stored windows, then send all three back with the typed ones replaced. The recorded requests
// show whether a failure came before or after that second step.
const std::string kPath = api("/settings/observability");

// The windows are 7 days, 3 days, 1 day and a 30-day maximum, so the table shows 168h, 72h, 24h
// and 720h. The storage size is one byte short of 1 MiB, which makes the view print 1024.0 KiB.
const std::string kCurrent =
    R"({"intervalSeconds":15,"retentionSeconds":604800,"logRetentionSeconds":259200,)"
    R"("requestRetentionSeconds":86400,"maxRetentionSeconds":2592000,)"
    R"("storageDir":"/var/lib/obs","storageBytes":1048575})";

// What the platform answers to a change: not what it was sent, so the tests
// see that the answer is what gets printed.
const std::string kUpdated =
    R"({"intervalSeconds":30,"retentionSeconds":172800,"logRetentionSeconds":43200,)"
    R"("requestRetentionSeconds":3600,"maxRetentionSeconds":2592000,)"
    R"("storageDir":"/var/lib/obs","storageBytes":5368709120})";

// This is kUpdated as a table, so the two must change together: 172800 s is 48h, 43200 s is 12h,
// and 5368709120 bytes is 5 times 1024 cubed.
const std::string kUpdatedTable =
    "SETTING              VALUE\n"
    "Collection interval  30s\n"
    "Metrics retention    48h0m0s\n"
    "Log retention        12h0m0s\n"
    "Request retention    1h0m0s\n"
    "Maximum retention    720h0m0s\n"
    "Storage directory    /var/lib/obs\n"
    "Storage used         5.0 GiB\n";

// GoogleTest builds a new fixture for each test, so an answer scripted in one test does not reach
// the next.
class SettingsTest : public CommandTest {
 protected:
  SettingsTest() {
    platform.json(kPath, kCurrent);
    platform.on("PUT", kPath, 200, kUpdated);
  }
  // Counts the changes that reached the platform; zero after a failed command proves that it
  // stopped before sending one.
  int puts() const { return platform.count("PUT", kPath); }
};

TEST_F(SettingsTest, ViewPrintsEveryRowInFieldOrder) {
  auto r = run({"settings", "view"});
  ASSERT_TRUE(Succeeded(r));
  EXPECT_EQ(r.out,
            "SETTING              VALUE\n"
            "Collection interval  15s\n"
            "Metrics retention    168h0m0s\n"
            "Log retention        72h0m0s\n"
            "Request retention    24h0m0s\n"
            "Maximum retention    720h0m0s\n"
            "Storage directory    /var/lib/obs\n"
            "Storage used         1024.0 KiB\n");
  // The whole list is compared, so a view that sent a second request or any PUT would fail here.
  EXPECT_THAT(sent(), ElementsAre("GET " + kPath));
}

TEST_F(SettingsTest, ViewShowsOddAnswersWithoutFailing) {
  // Absent keys read as zero; a blank directory and zero or negative windows
  // show as "-"; a window beyond any span of nanoseconds shows its whole hours.
  platform.json(kPath, R"({"retentionSeconds":1e12,"logRetentionSeconds":-5,"storageDir":"  "})");
  auto r = run({"settings", "view"});
  ASSERT_TRUE(Succeeded(r));
  // 1e12 seconds divided by 3600 is 277777777.8 hours, and the fraction is cut, not rounded up.
  EXPECT_EQ(r.out,
            "SETTING              VALUE\n"
            "Collection interval  -\n"
            "Metrics retention    277777777h\n"
            "Log retention        -\n"
            "Request retention    -\n"
            "Maximum retention    -\n"
            "Storage directory    -\n"
            "Storage used         0 B\n");

  // A number that overflows a double is refused by the answer decoder.
  platform.json(kPath, R"({"requestRetentionSeconds":1e400})");
  EXPECT_TRUE(FailedWith(run({"settings", "view"}),
                         "the answer holds a number beyond the range of a 64-bit float"));
}

// Keys missing from the answer are printed as 0, the unknown key "extra" is dropped, and the
// fraction in 1.5 survives. The YAML keys are the same names in lower case.
TEST_F(SettingsTest, ViewDocumentsCarryAllSevenKeys) {
  platform.json(kPath, R"({"retentionSeconds":1.5,"storageDir":"/obs","extra":true})");
  auto r = run({"settings", "view", "-o", "json"});
  ASSERT_TRUE(Succeeded(r));
  EXPECT_EQ(r.out,
            "{\n"
            "  \"intervalSeconds\": 0,\n"
            "  \"retentionSeconds\": 1.5,\n"
            "  \"logRetentionSeconds\": 0,\n"
            "  \"requestRetentionSeconds\": 0,\n"
            "  \"maxRetentionSeconds\": 0,\n"
            "  \"storageDir\": \"/obs\",\n"
            "  \"storageBytes\": 0\n"
            "}\n");
  r = run({"settings", "view", "-o", "yaml"});
  ASSERT_TRUE(Succeeded(r));
  EXPECT_EQ(r.out,
            "intervalseconds: 0\n"
            "retentionseconds: 1.5\n"
            "logretentionseconds: 0\n"
            "requestretentionseconds: 0\n"
            "maxretentionseconds: 0\n"
            "storagedir: /obs\n"
            "storagebytes: 0\n");
  // A settings answer has no kind/name form, so this format is an error and not an empty print.
  EXPECT_TRUE(FailedWith(run({"settings", "view", "-o", "name"}),
                         "settings view does not print kind/name lines; use -o json or -o yaml, "
                         "or leave -o out"));
}

TEST_F(SettingsTest, ViewRefusesAnswersOfTheWrongShape) {
  // A wrong type is an error that names the key, unlike an absent key, which the view reads as
  // zero.
  platform.json(kPath, R"({"retentionSeconds":"7d"})");
  EXPECT_TRUE(FailedWith(run({"settings", "view"}),
                         "unexpected settings answer: retentionSeconds is not a number"));
  platform.json(kPath, R"([])");
  EXPECT_TRUE(FailedWith(run({"settings", "view"}),
                         "unexpected settings answer: not a JSON object"));
}

TEST_F(SettingsTest, SetSendsAllThreeWindows) {
  struct Case {
    std::vector<std::string> flags;
    double metrics, logs, requests;
  };
  // The typed window replaces its stored value from kCurrent: 1.5d becomes 1.5 * 86400 = 129600,
  // while 604800 and 259200 go back unchanged. The rows also cover a capital D, blanks around the
  // value and the --flag=value form.
  const std::vector<Case> cases = {
      // Only the log window changes; the others go back as they were read.
      {{"--logs", "12h"}, 604800, 43200, 86400},
      {{"--metrics", "7D"}, 604800, 259200, 86400},
      {{"--metrics", " 30m "}, 1800, 259200, 86400},
      {{"--requests=1.5d"}, 604800, 259200, 129600},
      {{"--metrics", "2d", "--logs", "6h", "--requests", "90m"}, 172800, 21600, 5400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flags.front());
    // Drops the requests recorded by the previous row but leaves the scripted answers in place.
    // Without it the second row would find four requests, not two.
    platform.clear();
    std::vector<std::string> args = {"settings", "set"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    auto r = run(args);
    ASSERT_TRUE(Succeeded(r));
    EXPECT_EQ(r.out, "Observability settings updated.\n" + kUpdatedTable);

    const auto requests = platform.requests();
    // This must stop the test on a mismatch, because the lines below index both requests.
    ASSERT_EQ(requests.size(), 2u);
    // The read has to come first, since the windows not named on the command line are filled from
    // its answer.
    EXPECT_EQ(requests[0].method + " " + requests[0].path, "GET " + kPath);
    EXPECT_EQ(requests[1].method + " " + requests[1].path, "PUT " + kPath);
    // Boost.JSON does not treat an integer and a double as equal, so parsing the body keeps the
    // number form visible. Key order does not matter, but an extra or missing key fails the
    // comparison.
    const json::value body = json::parse(requests[1].body);
    // Whole seconds go out as integers (86400, not 8.64E4).
    EXPECT_EQ(body, (json::object{{"retentionSeconds", static_cast<std::int64_t>(c.metrics)},
                                  {"logRetentionSeconds", static_cast<std::int64_t>(c.logs)},
                                  {"requestRetentionSeconds", static_cast<std::int64_t>(c.requests)}}))
        << requests[1].body;
  }
}

TEST_F(SettingsTest, SetRefusesToGuessAWindowTheAnswerLacks) {
  platform.json(kPath, R"({"intervalSeconds":15,"retentionSeconds":604800,)"
                       R"("requestRetentionSeconds":86400,"maxRetentionSeconds":2592000})");
  // The answer lacks the log window and the command does not name it, so there is no value to send
  // for it.
  auto r = run({"settings", "set", "--metrics", "2d"});
  EXPECT_TRUE(FailedWith(r, "the platform's settings answer holds no logRetentionSeconds; "
                            "nothing was changed (give that window too to set it)"));
  EXPECT_EQ(puts(), 0);
  // Named, the missing windows need no stored value.
  platform.json(kPath, R"({"retentionSeconds":604800})");
  // Here the answer holds just the metrics window, which is the one window the command leaves out.
  EXPECT_TRUE(Succeeded(run({"settings", "set", "--logs", "6h", "--requests", "1h"})));
  // The count covers both runs; it is 1 because the refused one sent nothing.
  EXPECT_EQ(puts(), 1);
}

TEST_F(SettingsTest, SetPrintsTheDocumentAloneInJSON) {
  // The line that says the change was made belongs to the table: a JSON
  // document after it would not parse.
  auto r = run({"settings", "set", "--metrics", "24h", "-o", "json"});
  ASSERT_TRUE(Succeeded(r));
  // The typed 24h is 86400 seconds, yet 172800 is expected, because the document printed is the
  // platform's answer to the PUT.
  EXPECT_EQ(r.out,
            "{\n"
            "  \"intervalSeconds\": 30,\n"
            "  \"retentionSeconds\": 172800,\n"
            "  \"logRetentionSeconds\": 43200,\n"
            "  \"requestRetentionSeconds\": 3600,\n"
            "  \"maxRetentionSeconds\": 2592000,\n"
            "  \"storageDir\": \"/var/lib/obs\",\n"
            "  \"storageBytes\": 5368709120\n"
            "}\n");
}

TEST_F(SettingsTest, BadInputSendsNoChange) {
  const std::string notDuration = " is not a duration; use 30m, 6h, or 7d";
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  // An empty value counts as a flag not given, while two blanks count as typed text and are quoted
  // in the error. In the row with two flags the good --logs value is not sent either, since
  // --requests fails to parse.
  const std::vector<Case> cases = {
      {{"set"}, "pass at least one of --metrics, --logs, or --requests"},
      {{"set", "--metrics", ""}, "pass at least one of --metrics, --logs, or --requests"},
      {{"set", "--metrics", "  "}, R"("  ")" + notDuration},
      {{"set", "--metrics", "d"}, R"("d")" + notDuration},
      {{"set", "--logs", "6h", "--requests", "2d12h"}, R"("2d12h")" + notDuration},
      {{"set", "--metrics", "0"}, "retention must be a positive duration"},
      {{"set", "--metrics", "0d"}, "retention must be a positive duration"},
      {{"set", "--metrics", "-1h"}, "retention must be a positive duration"},
      {{"set", "now", "--logs", "1h"}, R"(unknown command "now" for "tessarune-cli settings set")"},
      {{"view", "all"}, R"(unknown command "all" for "tessarune-cli settings view")"},
  };
  for (const auto& c : cases) {
    // Some rows have fewer than three words, so the size is checked before the third one is read.
    SCOPED_TRACE(c.args.front() + " " + (c.args.size() > 2 ? c.args[2] : ""));
    std::vector<std::string> args = {"settings"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    EXPECT_TRUE(FailedWith(run(args), c.error));
    // The count is not reset between rows, so it must stay zero through the whole loop.
    EXPECT_EQ(puts(), 0);
  }
}

TEST_F(SettingsTest, PlatformRefusalIsPrintedAsItComes) {
  // The j delimiter is needed because the message contains a closing parenthesis followed by a
  // quote, which would end a plain raw string early.
  platform.on("PUT", kPath, 400,
              R"j({"error":"retentionSeconds exceeds the maximum retention of 2592000 seconds (30 days)"})j");
  auto r = run({"settings", "set", "--metrics", "31d"});
  // The platform's key retentionSeconds is replaced by the flag the user typed, --metrics; the
  // rest of the message is kept.
  EXPECT_TRUE(FailedWith(
      r, "--metrics exceeds the maximum retention of 2592000 seconds (30 days)"));
  EXPECT_EQ(r.out, "");
  // The PUT was sent: 31 days is over the maximum held in kCurrent, but the refusal comes from the
  // platform and not from a check beforehand.
  EXPECT_EQ(puts(), 1);
}

TEST_F(SettingsTest, UnknownFormatFailsBeforeTheChangeIsStored) {
  auto r = run({"settings", "set", "--logs", "12h", "-o", "xml"});
  EXPECT_TRUE(FailedWith(r, R"(unsupported output "xml"; use table, json, yaml, or name)"));
  EXPECT_EQ(r.out, "");
  // A bad format found after the PUT would report failure for a change already stored.
  EXPECT_EQ(puts(), 0);
}

}  // namespace
}  // namespace tr::testing
