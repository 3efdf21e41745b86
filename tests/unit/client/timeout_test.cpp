// The request time-out of a client against the limit of a wait: the nearer
// one ends a request that gets no answer, and only a caller's limit reads as
// running out of the caller's time.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

#include "client/client.h"
#include "hostile_server.h"

namespace tr::client {
namespace {

using std::chrono::milliseconds;
using ::testing::StartsWith;

TEST(RequestTimeoutTest, TheNearerOfTimeOutAndLimitEndsTheRequest) {
  tr::testing::HostileServer hostile;
  hostile.on("/api/v1/projects", tr::testing::HostileServer::Hang(std::chrono::seconds(20), "[]"));
  struct Case {
    milliseconds timeout, limit;
    bool outOfTime;  // the caller's limit, not the time-out, ended it
  } cases[] = {
      {milliseconds(300), milliseconds(4000), false},
      {milliseconds(4000), milliseconds(300), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.timeout.count());
    auto client = Client::New({hostile.url(), "tsr_token", "", "", false});
    client->TimeOutAfter(c.timeout);
    const auto start = std::chrono::steady_clock::now();
    Client::Limit limit(*client, start + c.limit);
    try {
      client->Get("/projects");
      ADD_FAILURE() << "no error";
    } catch (const tr::Error& e) {
      EXPECT_THAT(e.message(), StartsWith("cannot reach " + hostile.url() + ": Timeout was reached"));
      EXPECT_EQ(tr::Find<OutOfTime>(e) != nullptr, c.outOfTime);
    }
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, milliseconds(280));
    EXPECT_LT(took, milliseconds(2500));
  }
}

}  // namespace
}  // namespace tr::client
