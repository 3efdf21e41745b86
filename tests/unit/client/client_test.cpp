#include "client/client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <limits>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "base/error.h"
#include "fake_platform.h"
#include "test_support.h"

namespace tr::client {
namespace {

using tr::testing::ErrorOf;

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using tr::testing::FakePlatform;
using tr::testing::Recorded;
using tr::testing::Reply;

constexpr const char* kToken = "tsr_s3cr3t-token-value";

std::unique_ptr<Client> connect(const std::string& server, const std::string& token = kToken) {
  return Client::New({server, token, "shop", "acme", false});
}

// redirectTo: an answer of status sending the client to location.
Reply redirectTo(int status, const std::string& location) {
  Reply r;
  r.status = status;
  r.headers["Location"] = location;
  return r;
}

// serveChunked: fake answers GET path with body sent in chunks, announcing
// no length.
void serveChunked(FakePlatform& fake, const std::string& path, const std::string& body) {
  fake.on("GET", path, [body](const Recorded&) {
    Reply r;
    r.body = body;
    r.chunked = true;
    return r;
  });
}

// ---- building a client ---------------------------------------------------------

TEST(ClientNewTest, RefusesUnusableServerURLs) {
  const std::string required =
      "a platform URL is required; run tessarune-cli configure --server <url> --token-stdin";
  const std::string extras = "the platform URL must not carry credentials, a query, or a fragment";
  auto notURL = [](const std::string& typed) {
    return "\"" + typed + "\" is not a platform URL; use http(s)://host[:port]";
  };
  struct Case {
    std::string server, want;
  };
  const std::vector<Case> cases = {
      {"", required},
      {" \t ", required},
      {"localhost:8080", notURL("localhost:8080")},
      {"example.com", notURL("example.com")},
      {"ftp://example.com", notURL("ftp://example.com")},
      {"http://", notURL("http://")},
      {"http:///projects", notURL("http:///projects")},
      {"http:/example.com", notURL("http:/example.com")},
      {" https://exa mple.com ", notURL(" https://exa mple.com ")},
      // User information is never echoed: it may be a password or a token.
      {"ftp://user@example.com", notURL("ftp://***@example.com")},
      {"user:tsr_secret@example.com", notURL("***@example.com")},
      {"https://user:pass@example.com", extras},
      {"https://user@example.com", extras},
      {"https://example.com/?project=shop", extras},
      {"https://example.com/#top", extras},
      {"https://example.com?", extras},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ErrorOf([&] { connect(c.server); }), c.want) << "server: " << c.server;
  }
}

TEST(ClientNewTest, KeepsServerAsTypedAndTrimsToken) {
  auto c = Client::New({"  HTTPS://Platform.Example.com:8443/ ", "  tsr_abc \n", " shop ", "acme",
                        true});
  EXPECT_EQ(c->Server(), "HTTPS://Platform.Example.com:8443");
  EXPECT_EQ(c->Token(), "tsr_abc");
  EXPECT_EQ(c->Project(), " shop ");
  EXPECT_EQ(c->Tenant(), "acme");
}

// ---- requests --------------------------------------------------------------------

TEST(ClientSegmentTest, KeepsEveryTextToOneSegment) {
  const std::pair<std::string, std::string> cases[] = {
      {"0123456789abcdef0123456789abcdef", "0123456789abcdef0123456789abcdef"},
      {"web-1_a.b~c", "web-1_a.b~c"},
      {"../../tenants/t1", "..%2F..%2Ftenants%2Ft1"},
      {"..", "%2E%2E"},
      {".", "%2E"},
      {"...", "..."},
      {"a?b#c d%", "a%3Fb%23c%20d%25"},
      {"\xC3\xA9", "%C3%A9"},
      {"", ""},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(tr::client::Segment(text), want) << text;
}

TEST(ClientRequestTest, BuildsRequestPathsUnderTheAPIBase) {
  FakePlatform fake;
  struct Case {
    std::string serverSuffix, path, wantTarget;
  };
  const std::vector<Case> cases = {
      {"", "/projects", "/api/v1/projects"},
      {"/", "projects", "/api/v1/projects"},
      {"//", "/projects", "//api/v1/projects"},
      {"/prefix", "/projects?limit=5&sort=name", "/prefix/api/v1/projects?limit=5&sort=name"},
      {"/prefix/", "", "/prefix/api/v1/"},
  };
  for (const auto& c : cases) {
    fake.clear();
    auto client = connect(fake.url() + c.serverSuffix);
    EXPECT_EQ(client->URL(c.path), fake.url() + c.wantTarget);
    try {
      client->Get(c.path);
    } catch (const ApiError&) {
      // the fake answers 404 for every route; only the request matters here
    }
    auto got = fake.requests();
    ASSERT_EQ(got.size(), 1u) << c.serverSuffix << " " << c.path;
    EXPECT_EQ(got[0].path, c.wantTarget) << c.serverSuffix << " " << c.path;
  }
}

TEST(ClientRequestTest, SendsTokenAcceptAndContentTypeOnlyWithABody) {
  FakePlatform fake;
  fake.on("GET", "/api/v1/projects", 200, "[]");
  fake.on("POST", "/api/v1/projects", 201, R"({"id":"1"})");
  fake.on("DELETE", "/api/v1/projects/1", 204, "");
  fake.on("DELETE", "/api/v1/projects/1/members", 204, "");
  fake.on("PUT", "/api/v1/projects/1", 200, "{}");
  auto c = connect(fake.url());

  c->Get("/projects");
  boost::json::object body{{"name", "shop"}, {"replicas", 2}};
  EXPECT_EQ(c->Post("/projects", body), boost::json::parse(R"({"id":"1"})"));
  c->Put("/projects/1", body);
  c->Delete("/projects/1");
  boost::json::value ids = boost::json::array{"a", "b"};
  c->Delete("/projects/1/members", &ids);

  auto got = fake.requests();
  ASSERT_EQ(got.size(), 5u);
  for (const Recorded& r : got) {
    EXPECT_EQ(r.header("authorization"), std::string("Bearer ") + kToken) << r.method;
    EXPECT_EQ(r.header("accept"), "application/json") << r.method;
  }
  EXPECT_EQ(got[0].method, "GET");
  EXPECT_FALSE(got[0].has("content-type"));
  EXPECT_EQ(got[0].body, "");

  EXPECT_EQ(got[1].method, "POST");
  EXPECT_EQ(got[1].header("content-type"), "application/json");
  EXPECT_EQ(got[1].body, R"({"name":"shop","replicas":2})");

  EXPECT_EQ(got[2].method, "PUT");
  EXPECT_EQ(got[2].header("content-type"), "application/json");
  EXPECT_EQ(got[2].body, R"({"name":"shop","replicas":2})");

  EXPECT_EQ(got[3].method, "DELETE");
  EXPECT_FALSE(got[3].has("content-type"));
  EXPECT_EQ(got[3].body, "");

  EXPECT_EQ(got[4].method, "DELETE");
  EXPECT_EQ(got[4].header("content-type"), "application/json");
  EXPECT_EQ(got[4].body, R"(["a","b"])");
}

TEST(ClientRequestTest, MissingOrUnsendableTokenSendsNothing) {
  FakePlatform fake;
  fake.json("/api/v1/projects", "[]");
  EXPECT_EQ(ErrorOf([&] { connect(fake.url(), "   ")->Get("/projects"); }),
            "no access token configured; run tessarune-cli configure --server <url> --token-stdin");
  EXPECT_EQ(ErrorOf([&] { connect(fake.url(), "tsr_a\r\nX-Injected: 1")->Get("/projects"); }),
            "the access token holds characters that cannot be sent in a header");
  EXPECT_TRUE(fake.requests().empty());
}

// The method on the wire is the one asked for, with or without a body; GET
// and HEAD take none (the HTTP stack would turn them into a POST).
TEST(ClientRequestTest, TheMethodSentIsTheOneAskedFor) {
  FakePlatform fake;
  const boost::json::value body = boost::json::object{{"a", 1}};
  for (const char* method : {"GET", "HEAD"}) {
    EXPECT_EQ(ErrorOf([&] { connect(fake.url())->Do(method, "/x", &body); }),
              "a " + std::string(method) + " request carries no body");
    EXPECT_EQ(ErrorOf([&] { connect(fake.url())->Do(method, "/x", std::string("{}")); }),
              "a " + std::string(method) + " request carries no body");
  }
  EXPECT_TRUE(fake.requests().empty());
  for (const char* method : {"POST", "PUT", "PATCH", "DELETE"}) {
    SCOPED_TRACE(method);
    fake.on(method, "/api/v1/x", 200, "{}");
    fake.clear();
    connect(fake.url())->Do(method, "/x", &body);
    connect(fake.url())->Do(method, "/x", std::string(R"({"n":1.50})"));
    auto got = fake.requests();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].method, method);
    EXPECT_EQ(got[0].body, R"({"a":1})");
    EXPECT_EQ(got[1].method, method);
    EXPECT_EQ(got[1].body, R"({"n":1.50})");
  }
}

// Numbers go out as the program prints them (no exponent); texts, keys and
// their order as the JSON library writes them.
TEST(ClientRequestTest, BodiesWriteNumbersWithoutAnExponent) {
  FakePlatform fake;
  fake.on("PUT", "/api/v1/settings", 200, "{}");
  boost::json::object body;
  body["retentionSeconds"] = 86400.0;
  body["ratio"] = 0.5;
  body["tiny"] = 0.000001;
  body["huge"] = 1e21;
  body["negative"] = -2.25;
  body["count"] = 3;
  body["unsigned"] = std::uint64_t{18446744073709551615u};
  body["list"] = boost::json::array{1e5, 7, nullptr, true};
  body["z<&>"] = "\xC3\xA9 \"q\" \\ \n\t\x01 <b>&";
  body["nested"] = boost::json::object{{"b", 2.0}, {"a", boost::json::object{}}};
  connect(fake.url())->Put("/settings", body);
  auto got = fake.requests();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].body,
            R"({"retentionSeconds":86400,"ratio":0.5,"tiny":0.000001,)"
            R"("huge":1000000000000000000000,"negative":-2.25,"count":3,)"
            R"("unsigned":18446744073709551615,"list":[100000,7,null,true],)"
            "\"z<&>\":\"\xC3\xA9 \\\"q\\\" \\\\ \\n\\t\\u0001 <b>&\","
            R"("nested":{"b":2,"a":{}}})");
}

// A manifest may hold .inf or .nan; JSON cannot, and the body is refused
// before anything is sent (not written as the invalid words Infinity or NaN).
TEST(ClientRequestTest, ABodyWithANumberJSONCannotHoldSendsNothing) {
  FakePlatform fake;
  fake.json("/api/v1/projects", "{}");
  struct Case {
    double number;
    const char* error;
  } cases[] = {
      {std::numeric_limits<double>::infinity(), "cannot encode +Inf as JSON"},
      {-std::numeric_limits<double>::infinity(), "cannot encode -Inf as JSON"},
      {std::numeric_limits<double>::quiet_NaN(), "cannot encode NaN as JSON"},
  };
  for (const auto& c : cases) {
    boost::json::value body = {{"spec", {{"list", {1, c.number}}}}};
    EXPECT_EQ(ErrorOf([&] { connect(fake.url())->Post("/projects", body); }), c.error);
  }
  EXPECT_TRUE(fake.requests().empty());
}

// ---- answers ----------------------------------------------------------------------

TEST(ClientAnswerTest, FailedAnswersBecomeAPIErrors) {
  FakePlatform fake;
  auto c = connect(fake.url());
  struct Case {
    int status;
    std::string body, contentType, wantMessage;
  };
  const std::vector<Case> cases = {
      {404, R"({"error":"project \"shop\" not found"})", "application/json",
       "project \"shop\" not found"},
      {422, R"({"error":"  keep my blanks  ","code":7})", "application/json", "  keep my blanks  "},
      {500, "\n  database unavailable \t\n", "text/plain", "database unavailable"},
      {404, "", "", "Not Found"},
      {401, "", "", "Unauthorized"},
      {413, "", "", "Request Entity Too Large"},
      {503, "   \n", "text/plain", "Service Unavailable"},
      {409, R"( {"error":""} )", "application/json", R"({"error":""})"},
      {400, R"({"message":"bad name"})", "application/json", R"({"message":"bad name"})"},
      {400, R"({"error":42})", "application/json", R"({"error":42})"},
      {502, "[1,2]", "application/json", "[1,2]"},
      {599, "", "", "status 599"},
  };
  for (const auto& c2 : cases) {
    fake.on("GET", "/api/v1/thing", [&](const Recorded&) {
      Reply r;
      r.status = c2.status;
      r.body = c2.body;
      r.contentType = c2.contentType;
      return r;
    });
    try {
      c->Get("/thing");
      ADD_FAILURE() << "no error for status " << c2.status;
    } catch (const ApiError& e) {
      EXPECT_EQ(e.Status, c2.status);
      EXPECT_EQ(e.Message, c2.wantMessage) << "status " << c2.status;
      EXPECT_EQ(std::string(e.what()), c2.wantMessage);
    }
  }
}

TEST(ClientAnswerTest, EmptySuccessfulAnswersLeaveResultsEmpty) {
  FakePlatform fake;
  fake.on("GET", "/api/v1/none", 204, "");
  fake.on("GET", "/api/v1/empty", 200, "");
  fake.on("DELETE", "/api/v1/none", 204, "");
  auto c = connect(fake.url());
  EXPECT_TRUE(c->Get("/none").is_null());
  EXPECT_TRUE(c->Get("/empty").is_null());
  EXPECT_TRUE(c->GetList("/none").empty());
  EXPECT_TRUE(c->GetObject("/empty").empty());
  EXPECT_NO_THROW(c->Delete("/none"));
}

TEST(ClientAnswerTest, AnswersNoCallerReadsAreNotDecoded) {
  FakePlatform fake;
  fake.on("DELETE", "/api/v1/tenants/t1", [](const Recorded&) {
    Reply r;
    r.contentType = "text/html";
    r.body = "<html>OK</html>";
    return r;
  });
  fake.on("POST", "/api/v1/done", 200, "OK");
  fake.on("DELETE", "/api/v1/gone", 404, R"({"error":"tenant not found"})");
  auto c = connect(fake.url());
  EXPECT_NO_THROW(c->Delete("/tenants/t1"));
  const boost::json::value none = boost::json::object();
  EXPECT_NO_THROW(c->Send("POST", "/done", &none));
  // The status is still checked.
  EXPECT_EQ(ErrorOf([&] { c->Delete("/gone"); }), "tenant not found");
  // A caller that reads the answer gets the decoder's complaint, with where.
  EXPECT_EQ(ErrorOf([&] { c->Post("/done", none); }),
            "invalid JSON in the answer of POST /api/v1/done at line 1, column 1: syntax error");
}

TEST(ClientAnswerTest, LargeListingsDecodeWhateverTheirPieces) {
  // Over a megabyte, with and without an announced length: the decoding that
  // runs while the answer arrives gives the same records, and bad bytes in
  // the middle still cost one character.
  std::string body = "[";
  for (int i = 0; i < 20000; ++i) {
    if (i) body += ",\n";
    body += R"({"id":")" + std::to_string(i) + R"(","name":"app-)" + std::to_string(i) +
            (i == 12345 ? "\xff" : "") + R"(","spec":{"replicas":)" + std::to_string(i % 7) + "}}";
  }
  body += "]";
  ASSERT_GT(body.size(), size_t{1} << 20);
  FakePlatform fake;
  fake.json("/api/v1/apps", body);
  serveChunked(fake, "/api/v1/streamed", body);
  fake.json("/api/v1/broken", body.substr(0, body.size() - 1) + ",}]");
  auto c = connect(fake.url());
  for (const char* path : {"/apps", "/streamed"}) {
    auto list = c->GetList(path);
    ASSERT_EQ(list.size(), 20000u) << path;
    EXPECT_EQ(list[19999].as_object().at("name"), "app-19999") << path;
    EXPECT_EQ(list[4].as_object().at("spec").at("replicas"), 4) << path;
    EXPECT_EQ(list[12345].as_object().at("name"), "app-12345\xEF\xBF\xBD") << path;
  }
  // An error far into the text is located by line and column.
  EXPECT_EQ(ErrorOf([&] { c->GetList("/broken"); }),
            "invalid JSON in the answer of GET /api/v1/broken at line 20000, column " +
                std::to_string(body.size() - body.rfind('\n')) + ": syntax error");
}

TEST(ClientAnswerTest, DecodesListsAndObjectsStrictly) {
  FakePlatform fake;
  fake.json("/api/v1/list", R"([{"name":"a"},null,{"name":"b"}])");
  fake.json("/api/v1/object", R"({"name":"a","spec":{"replicas":2}})");
  fake.json("/api/v1/strings", R"(["a"])");
  fake.json("/api/v1/cut", R"([{"name":"a"})");
  fake.json("/api/v1/null", "null");
  auto c = connect(fake.url());

  auto list = c->GetList("/list");
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].as_object().at("name"), "a");
  EXPECT_TRUE(list[1].as_object().empty());
  EXPECT_EQ(c->GetObject("/object").at("spec").at("replicas"), 2);
  EXPECT_TRUE(c->GetList("/null").empty());

  EXPECT_EQ(ErrorOf([&] { c->GetList("/object"); }),
            "json: cannot unmarshal object into a list of records");
  EXPECT_EQ(ErrorOf([&] { c->GetList("/strings"); }), "json: cannot unmarshal string into a record");
  EXPECT_EQ(ErrorOf([&] { c->GetObject("/list"); }), "json: cannot unmarshal array into a record");
  EXPECT_EQ(ErrorOf([&] { c->Get("/cut"); }),
            "invalid JSON in the answer of GET /api/v1/cut at line 1, column 14: incomplete JSON");
}

TEST(ClientAnswerTest, ReadsAtMostEightMebibytes) {
  FakePlatform fake;
  const size_t nine = 9u * 1024 * 1024;
  // A valid JSON text longer than the cap: cut, it no longer decodes.
  fake.json("/api/v1/big", "[\"" + std::string(nine, 'x') + "\"]");
  fake.on("GET", "/api/v1/bigfail", [&](const Recorded&) {
    Reply r;
    r.status = 500;
    r.contentType = "text/plain";
    r.body = "  " + std::string(nine, 'y');
    return r;
  });
  fake.json("/api/v1/small", R"({"ok":true})");
  auto c = connect(fake.url());

  EXPECT_EQ(ErrorOf([&] { c->Get("/big"); }),
            "the answer of GET /api/v1/big is larger than 8 MiB");
  try {
    c->Get("/bigfail");
    ADD_FAILURE() << "no error";
  } catch (const ApiError& e) {
    EXPECT_EQ(e.Status, 500);
    EXPECT_EQ(e.Message.size(), Client::kMaxBody - 2);
    EXPECT_EQ(e.Message, std::string(Client::kMaxBody - 2, 'y'));
  }
  // The cut-off exchange does not spoil the next one.
  EXPECT_EQ(c->GetObject("/small").at("ok"), true);
}

// The answer of a write that is read is the record written: JSON that is not
// an object is refused, whatever the status says.
TEST(ClientAnswerTest, WritesAnsweredWithAnythingButARecordFail) {
  FakePlatform fake;
  auto c = connect(fake.url());
  const boost::json::value body = boost::json::object{{"name", "shop"}};
  struct Case {
    std::string answer, error;
  } cases[] = {
      {"[1,2]", "json: cannot unmarshal array into a record"},
      {"5", "json: cannot unmarshal number into a record"},
      {R"("text")", "json: cannot unmarshal string into a record"},
      {"true", "json: cannot unmarshal bool into a record"},
  };
  for (const auto& w : cases) {
    fake.on("POST", "/api/v1/things", 201, w.answer);
    fake.on("PUT", "/api/v1/things/1", 200, w.answer);
    EXPECT_EQ(ErrorOf([&] { c->Post("/things", body); }), w.error) << w.answer;
    EXPECT_EQ(ErrorOf([&] { c->Put("/things/1", body); }), w.error) << w.answer;
  }
  // A record, or nothing at all, is a success.
  fake.on("POST", "/api/v1/things", 201, R"({"id":"1"})");
  fake.on("PUT", "/api/v1/things/1", 204, "");
  EXPECT_EQ(c->Post("/things", body), boost::json::parse(R"({"id":"1"})"));
  EXPECT_TRUE(c->Put("/things/1", body).is_null());
}

TEST(ClientAnswerTest, FinalRedirectStatusIsAnAPIError) {
  FakePlatform fake;
  fake.on("GET", "/api/v1/choices", 300, R"({"error":"pick one"})");
  fake.on("GET", "/api/v1/nowhere", [](const Recorded&) {
    Reply r;
    r.status = 302;  // no Location, nothing to follow
    return r;
  });
  auto c = connect(fake.url());
  try {
    c->Get("/choices");
    ADD_FAILURE() << "no error";
  } catch (const ApiError& e) {
    EXPECT_EQ(e.Status, 300);
    EXPECT_EQ(e.Message, "pick one");
  }
  try {
    c->Get("/nowhere");
    ADD_FAILURE() << "no error";
  } catch (const ApiError& e) {
    EXPECT_EQ(e.Status, 302);
    EXPECT_EQ(e.Message, "Found");
  }
}

// ---- redirects ---------------------------------------------------------------------

TEST(ClientRedirectTest, TokenStaysWithThePlatformOrigin) {
  FakePlatform platform, elsewhere;
  elsewhere.json("/landing", R"({"where":"elsewhere"})");
  platform.json("/api/v1/moved", R"({"where":"home"})");
  platform.on("GET", "/api/v1/away",
              [&](const Recorded&) { return redirectTo(302, elsewhere.url() + "/landing"); });
  platform.on("GET", "/api/v1/local",
              [](const Recorded&) { return redirectTo(301, "/api/v1/moved"); });
  auto c = connect(platform.url());

  EXPECT_EQ(c->Get("/away").at("where"), "elsewhere");
  auto away = elsewhere.requests();
  ASSERT_EQ(away.size(), 1u);
  EXPECT_FALSE(away[0].has("authorization")) << "token leaked to another port";
  EXPECT_EQ(away[0].header("accept"), "application/json");

  EXPECT_EQ(c->Get("/local").at("where"), "home");
  auto home = platform.requests();
  ASSERT_EQ(home.size(), 3u);
  EXPECT_EQ(home[2].path, "/api/v1/moved");
  EXPECT_EQ(home[2].header("authorization"), std::string("Bearer ") + kToken);
}

TEST(ClientRedirectTest, SeeOtherRepeatsAsGetAndTemporaryKeepsTheBody) {
  FakePlatform fake;
  fake.on("POST", "/api/v1/builds",
          [](const Recorded&) { return redirectTo(303, "/api/v1/builds/7"); });
  fake.on("POST", "/api/v1/retry",
          [](const Recorded&) { return redirectTo(307, "/api/v1/builds"); });
  fake.json("/api/v1/builds/7", R"({"id":"7"})");
  auto c = connect(fake.url());

  EXPECT_EQ(c->Post("/builds", boost::json::object{{"ref", "main"}}).at("id"), "7");
  auto got = fake.requests();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].method, "GET");
  EXPECT_EQ(got[1].body, "");
  EXPECT_FALSE(got[1].has("content-type"));

  fake.clear();
  c->Post("/retry", boost::json::object{{"ref", "main"}});
  got = fake.requests();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[1].method, "POST");
  EXPECT_EQ(got[1].path, "/api/v1/builds");
  EXPECT_EQ(got[1].body, R"({"ref":"main"})");
}

// A body, which may hold a password or a secret value, goes to the
// platform's own origin only: a redirect elsewhere that would repeat it
// (307, 308) is not followed. One that repeats the request as a GET, or
// one of a request without a body, is, without the token.
TEST(ClientRedirectTest, ABodyNeverLeavesThePlatformsOrigin) {
  FakePlatform platform, elsewhere;
  elsewhere.on("POST", "/landing", 200, R"({"where":"elsewhere"})");
  elsewhere.on("PUT", "/landing", 200, R"({"where":"elsewhere"})");
  elsewhere.on("GET", "/landing", 200, R"({"where":"elsewhere"})");
  const std::string target = elsewhere.url() + "/landing";
  struct Case {
    int status;
    const char* method;
    bool body;
    bool followed;
  };
  const Case cases[] = {
      {307, "POST", true, false}, {308, "PUT", true, false}, {307, "DELETE", true, false},
      {302, "POST", true, true},  {303, "PUT", true, true},  {307, "GET", false, true},
      {308, "DELETE", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.method);
    elsewhere.on("DELETE", "/landing", 200, R"({"where":"elsewhere"})");
    platform.on(c.method, "/api/v1/users",
                [&](const Recorded&) { return redirectTo(c.status, target); });
    elsewhere.clear();
    auto client = connect(platform.url());
    const boost::json::value body = boost::json::object{{"password", "hunter2"}};
    const std::string error =
        ErrorOf([&] { client->Do(c.method, "/users", c.body ? &body : nullptr); });
    if (c.followed) {
      EXPECT_EQ(error, "(no error)");
      ASSERT_EQ(elsewhere.requests().size(), 1u);
      EXPECT_EQ(elsewhere.requests()[0].body, "");
      EXPECT_FALSE(elsewhere.requests()[0].has("authorization"));
    } else {
      EXPECT_EQ(error, "cannot reach " + platform.url() + ": redirect to " + elsewhere.url() +
                           " refused: the request body is sent to the platform's own origin "
                           "only");
      EXPECT_TRUE(elsewhere.requests().empty());
    }
  }
}

TEST(ClientRedirectTest, StopsAtLoopsAndForeignSchemes) {
  FakePlatform fake;
  fake.on("GET", "/api/v1/loop", [](const Recorded&) { return redirectTo(302, "/api/v1/loop"); });
  fake.on("GET", "/api/v1/ftp",
          [](const Recorded&) { return redirectTo(302, "ftp://127.0.0.1/file"); });
  auto c = connect(fake.url());
  EXPECT_EQ(ErrorOf([&] { c->Get("/loop"); }),
            "cannot reach " + fake.url() + ": stopped after 10 redirects");
  EXPECT_EQ(fake.count("GET", "/api/v1/loop"), 11);
  EXPECT_EQ(ErrorOf([&] { c->Get("/ftp"); }),
            "cannot reach " + fake.url() +
                ": redirect to \"ftp://127.0.0.1/file\" is not an http or https URL");
}

// ---- failures -----------------------------------------------------------------------

std::string closedServer() {
  FakePlatform gone;
  return gone.url();  // nothing listens there once it is destroyed
}

TEST(ClientFailureTest, UnreachableServerIsWrapped) {
  const std::string server = closedServer();
  auto c = connect(server + "/");
  try {
    c->Get("/projects");
    ADD_FAILURE() << "no error";
  } catch (const tr::Error& e) {
    EXPECT_THAT(e.message(), StartsWith("cannot reach " + server + ": "));
    EXPECT_GT(e.message().size(), ("cannot reach " + server + ": ").size());
    ASSERT_NE(e.cause(), nullptr);
    EXPECT_EQ("cannot reach " + server + ": " + e.cause()->message(), e.message());
    EXPECT_FALSE(Unauthorized(e));
  }
}

TEST(ClientFailureTest, TokenNeverAppearsInErrorTexts) {
  FakePlatform fake;
  fake.on("GET", "/api/v1/denied", 401, "");
  fake.json("/api/v1/garbage", "{not json");
  fake.on("GET", "/api/v1/loop", [](const Recorded&) { return redirectTo(302, "/api/v1/loop"); });
  const std::vector<std::pair<std::string, std::string>> targets = {
      {fake.url(), "/denied"},
      {fake.url(), "/garbage"},
      {fake.url(), "/loop"},
      {fake.url(), "/missing"},
      {closedServer(), "/projects"},
  };
  for (const auto& [server, path] : targets) {
    std::string msg = ErrorOf([&] { connect(server)->Get(path); });
    EXPECT_NE(msg, "(no error)") << path;
    EXPECT_THAT(msg, Not(HasSubstr(kToken))) << path;
    EXPECT_THAT(msg, Not(HasSubstr("s3cr3t"))) << path;
  }
}

TEST(ClientFailureTest, UnauthorizedLooksThroughWrapping) {
  ApiError denied(401, "token expired");
  ApiError forbidden(403, "not a member");
  EXPECT_TRUE(Unauthorized(denied));
  EXPECT_TRUE(Unauthorized(tr::Wrap("outer: ", tr::Wrap("inner: ", denied))));
  EXPECT_FALSE(Unauthorized(forbidden));
  EXPECT_FALSE(Unauthorized(tr::Wrap("outer: ", forbidden)));
  EXPECT_FALSE(Unauthorized(tr::Error("Unauthorized")));
  EXPECT_FALSE(Unauthorized(std::runtime_error("401")));

  // And through the client itself: a 401 answer, wrapped by a caller.
  FakePlatform fake;
  fake.on("GET", "/api/v1/me", 401, R"({"error":"invalid token"})");
  auto c = connect(fake.url());
  try {
    try {
      c->Get("/me");
    } catch (const tr::Error& e) {
      throw tr::Wrap("configuration saved, but the platform rejected the credential: ", e);
    }
    ADD_FAILURE() << "no error";
  } catch (const tr::Error& e) {
    EXPECT_EQ(e.message(),
              "configuration saved, but the platform rejected the credential: invalid token");
    EXPECT_TRUE(Unauthorized(e));
  }
}


// ---- reads sent ahead ------------------------------------------------------------

// Paths of the requests the platform received, in order.
std::vector<std::string> paths(const FakePlatform& fake) {
  std::vector<std::string> out;
  for (const Recorded& r : fake.requests()) out.push_back(r.method + " " + r.path);
  return out;
}

TEST(ClientAheadTest, ReadsSentAheadTravelWithTheNextRequestInOrder) {
  FakePlatform fake;
  // Held as a network would hold them: requests sent together are seen
  // under way together.
  fake.holdEach(std::chrono::milliseconds(100));
  fake.json("/api/v1/a", R"([{"id":"1"}])");
  fake.json("/api/v1/b", R"({"id":"2"})");
  fake.json("/api/v1/c", R"([])");
  auto c = connect(fake.url());
  c->SendAhead("/a");
  c->SendAhead("/b");
  c->SendAhead("/a");  // already on its way
  EXPECT_THAT(fake.requests(), ::testing::IsEmpty()) << "nothing leaves before the next request";
  EXPECT_EQ(c->GetList("/c").size(), 0u);
  EXPECT_EQ(boost::json::serialize(c->GetList("/a")), R"([{"id":"1"}])");
  EXPECT_EQ(boost::json::serialize(c->GetObject("/b")), R"({"id":"2"})");
  // Under way together on connections of their own, they may reach the
  // server in either order: what travels together is the round count.
  EXPECT_THAT(paths(fake), ::testing::UnorderedElementsAre("GET /api/v1/c", "GET /api/v1/a", "GET /api/v1/b"));
  EXPECT_EQ(fake.rounds(), 1);
  // Taken once: the next read asks again.
  c->GetList("/a");
  EXPECT_EQ(fake.count("GET", "/api/v1/a"), 2);
  EXPECT_EQ(fake.rounds(), 2);
}

TEST(ClientAheadTest, EachReadFailsWhereItIsTakenWithItsOwnError) {
  FakePlatform fake;
  fake.on("GET", "/api/v1/a", 500, R"({"error":"a is down"})");
  fake.on("GET", "/api/v1/b", 403, R"({"error":"b is hidden"})");
  fake.json("/api/v1/list", R"({"not":"a list"})");
  auto c = connect(fake.url());
  std::ostringstream trace;
  c->TraceTo(&trace, false);
  for (const char* path : {"/a", "/b", "/list"}) c->SendAhead(path);
  // Taken in another order than sent: errors and trace lines follow the takes.
  EXPECT_EQ(ErrorOf([&] { c->GetList("/b"); }), "b is hidden");
  EXPECT_EQ(ErrorOf([&] { c->GetList("/list"); }),
            "json: cannot unmarshal object into a list of records");
  EXPECT_EQ(ErrorOf([&] { c->GetList("/a"); }), "a is down");
  EXPECT_EQ(fake.requests().size(), 3u);
  EXPECT_EQ(std::regex_replace(trace.str(), std::regex("[0-9]+ms"), "Nms"),
            "GET /api/v1/b 403 Nms 23B\n"
            "GET /api/v1/list 200 Nms 16B\n"
            "GET /api/v1/a 500 Nms 21B\n");
}

TEST(ClientAheadTest, AWriteDropsWhatWasReadBeforeIt) {
  FakePlatform fake;
  int version = 0;
  fake.on("GET", "/api/v1/a", [&](const Recorded&) {
    return tr::testing::answer(200, "[{\"version\":" + std::to_string(version) + "}]");
  });
  fake.json("/api/v1/c", "[]");
  fake.on("POST", "/api/v1/a", [&](const Recorded&) {
    ++version;
    return tr::testing::answer(201, "{}");
  });
  auto c = connect(fake.url());
  c->SendAhead("/a");
  c->SendAhead("/c");
  c->GetList("/c");  // /a goes out first and is answered before the write
  c->Post("/a", boost::json::object{});
  EXPECT_EQ(boost::json::serialize(c->GetList("/a")), R"([{"version":1}])");
  EXPECT_EQ(fake.count("GET", "/api/v1/a"), 2);
  // Sent ahead but never started when the write came: it never goes out.
  fake.clear();
  c->SendAhead("/a");
  c->Post("/a", boost::json::object{});
  EXPECT_EQ(paths(fake), (std::vector<std::string>{"POST /api/v1/a"}));
}

TEST(ClientAheadTest, AReadThatCannotBeSentFailsWhenWanted) {
  FakePlatform fake;
  auto c = connect(fake.url(), "");
  c->SendAhead("/a");
  EXPECT_EQ(ErrorOf([&] { c->GetList("/a"); }),
            "no access token configured; run tessarune-cli configure --server <url> --token-stdin");
  EXPECT_THAT(fake.requests(), ::testing::IsEmpty());
}

}  // namespace
}  // namespace tr::client
