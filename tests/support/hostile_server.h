// A loopback HTTP server that misbehaves on purpose, for tests of how the CLI
// copes with a broken or hostile platform: it answers each request with raw
// bytes scripted by the test (a reset or a short body in the middle of an
// answer, a stall, an oversized body, a redirect to another host, an HTML
// error page, texts full of control characters, a poll that never answers, a
// log that shrinks, a flood of empty records) and records what it got.
//
//   HostileServer hostile;
//   hostile.on("/api/v1/projects", HostileServer::ResetMidBody(R"([{"name":"a"},)"));
//   auto r = RunCli({"get", "projects"}, {{"TESSARUNE_SERVER", hostile.url()}, ...});
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tr::testing {

class HostileServer {
 public:
  // What the server does with one request: send the pieces in order, waiting
  // `pause` before each piece after the first, then close the connection, or
  // reset it when `reset` is set. Nothing is added: pieces hold the status
  // line, headers and body exactly as sent.
  struct Act {
    std::vector<std::string> pieces;
    std::chrono::milliseconds pause{0};
    bool reset = false;
  };

  // A complete answer with Content-Length and Content-Type, body as given
  // byte for byte (control characters, invalid UTF-8 and NULs included).
  static Act Answer(int status, const std::string& body,
                    const std::string& contentType = "application/json");
  // Headers promising the whole body, then its first half, then a TCP reset.
  static Act ResetMidBody(const std::string& body);
  // Headers promising more bytes than the body holds, the body, then an
  // orderly close.
  static Act ShortBody(const std::string& body, size_t promised);
  // Headers and the first half of the body, then nothing for `stall` (until
  // the server or the client goes away, at the most), then the rest.
  static Act Stall(const std::string& body, std::chrono::milliseconds stall);
  // A 200 answer whose body is a JSON array of one text of `bytes` x's.
  static Act Oversized(size_t bytes);
  // A redirect to location (another host, for example).
  static Act Redirect(int status, const std::string& location);
  // An HTML error page, as a proxy in front of the platform sends it.
  static Act HtmlError(int status, const std::string& html);
  // Nothing at all for `stall` (until the server or the client goes away),
  // then the whole answer: a poll that hangs before its answer begins.
  static Act Hang(std::chrono::milliseconds stall, const std::string& body);
  // A 200 log answer, {"logs": text}, text byte for byte as JSON escapes it.
  // With onTurns, a log that grows, shrinks and grows again.
  static Act Log(const std::string& text);
  // A 200 answer of open, then item as many times as fits in `bytes`, comma
  // separated, then close: Flood("{}", n) is a flood of empty records,
  // Flood("0", n, R"([{"tags":[)", "]}]") one record of many numbers.
  static Act Flood(const std::string& item, size_t bytes, const std::string& open = "[",
                   const std::string& close = "]");
  // Log text that would drive a terminal: it sets the clipboard (OSC 52),
  // retitles the window (OSC 0), clears the screen and moves the cursor,
  // between colour sequences, tabs and line breaks.
  static const std::string kTerminalLog;

  HostileServer();  // listens on 127.0.0.1, a free port
  ~HostileServer();
  HostileServer(const HostileServer&) = delete;
  HostileServer& operator=(const HostileServer&) = delete;

  // The server URL, e.g. http://127.0.0.1:41234
  std::string url() const;
  int port() const { return port_; }

  // The act for requests to path (query excluded); later acts for the same
  // path replace earlier ones. Paths without an act get a 404 JSON error.
  void on(const std::string& path, Act act);
  // onTurns: requests to path get the acts in turn, the last one for ever
  // after; replaces what was set for path before.
  void onTurns(const std::string& path, std::vector<Act> acts);

  // The request lines received so far ("GET /api/v1/projects").
  std::vector<std::string> requests() const;

 private:
  void serve();
  void handle(int fd);
  // waitFor: sleeps d, or until the server stops or the client on fd goes
  // away; false when it did.
  bool waitFor(int fd, std::chrono::milliseconds d);

  int listenFd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  mutable std::mutex mu_;
  std::condition_variable stopped_;
  struct Turns {
    std::vector<Act> acts;
    size_t next = 0;
  };
  std::map<std::string, Turns> acts_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

}  // namespace tr::testing
