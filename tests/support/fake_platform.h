// A scripted HTTP server on the loopback interface that stands in for the
// platform in tests: it answers from a table of routes and records every
// request it receives, so tests can check exactly what the client sent.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

namespace tr::testing {

struct Recorded {
  std::string method;
  std::string path;    // the path as sent, query included
  std::string body;
  std::map<std::string, std::string> headers;  // names lower-cased
  bool has(const std::string& header) const { return headers.count(header) > 0; }
  std::string header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
};

struct Reply {
  int status = 200;
  std::string body;
  std::string contentType = "application/json";
  std::map<std::string, std::string> headers;
  // Sent in chunks of odd sizes without a Content-Length.
  bool chunked = false;
};

// answer: a reply of that status and body.
inline Reply answer(int status, std::string body) {
  Reply r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

class FakePlatform {
 public:
  using Handler = std::function<Reply(const Recorded&)>;

  FakePlatform();  // listens on 127.0.0.1, a free port
  ~FakePlatform();
  FakePlatform(const FakePlatform&) = delete;
  FakePlatform& operator=(const FakePlatform&) = delete;

  // The server URL (no trailing slash), e.g. http://127.0.0.1:41234
  std::string url() const;
  int port() const { return port_; }

  // Route by method and exact path (query excluded), e.g. ("GET", "/api/v1/projects").
  // Later routes for the same key replace earlier ones.
  void on(const std::string& method, const std::string& path, Handler h);
  // A fixed answer.
  void on(const std::string& method, const std::string& path, int status, std::string body);
  // Convenience for the common case: GET path answers 200 with body.
  void json(const std::string& path, std::string body) { on("GET", path, 200, std::move(body)); }

  // holdEach: every request is held for delay before it is answered, as a
  // network round trip would hold it, so that requests a client sends
  // together are seen under way together (rounds).
  void holdEach(std::chrono::milliseconds delay);
  // rounds: how many requests arrived while no other one was under way: the
  // round trips a client waited for one after another since the last clear.
  int rounds() const;
  // awaitIdle: returns once no request is under way (a run that failed may
  // leave one it sent ahead behind), or after 10 seconds.
  void awaitIdle() const;

  // Every request received so far, in order.
  std::vector<Recorded> requests() const;
  // How many requests had this method and path (query excluded).
  int count(const std::string& method, const std::string& path) const;
  void clear();

 private:
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mu_;
  std::map<std::string, Handler> routes_;
  std::vector<Recorded> requests_;
  std::chrono::milliseconds hold_{0};
  int underWay_ = 0;
  int rounds_ = 0;
};

}  // namespace tr::testing
