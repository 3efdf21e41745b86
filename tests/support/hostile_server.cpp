/*
 * Plays scripted raw bytes to HTTP clients over plain sockets, so an answer can break off, stall
 * or contradict its own headers. The static builders turn a scenario into an Act, on() and
 * onTurns() file it under a path, and one background thread reads a request, picks its act and
 * plays it before accepting the next connection. The mutex guards the acts and the request log
 * between that thread and the test. Waits are cut into short steps that look at the stop flag, so
 * destruction need not sit out a long stall.
 */
#include "hostile_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>

namespace tr::testing {

namespace {

std::string head(int status, const std::string& contentType, size_t length) {
  return "HTTP/1.1 " + std::to_string(status) + " Status\r\nContent-Type: " + contentType +
         "\r\nContent-Length: " + std::to_string(length) + "\r\nConnection: close\r\n\r\n";
}

void sendAll(int fd, const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    // send() may take only part of the bytes, so the rest is offered again. MSG_NOSIGNAL turns a
    // write to a closed connection into an error instead of a SIGPIPE that could end the test
    // process.
    ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the client went away: nothing more to do
    sent += static_cast<size_t>(n);
  }
}

}  // namespace

HostileServer::Act HostileServer::Answer(int status, const std::string& body,
                                         const std::string& contentType) {
  return Act{{head(status, contentType, body.size()) + body}};
}

HostileServer::Act HostileServer::ResetMidBody(const std::string& body) {
  Act a;
  // The length announced is that of the whole body: for 10 bytes the client is promised 10 and
  // sent 5.
  a.pieces = {head(200, "application/json", body.size()) + body.substr(0, body.size() / 2)};
  a.reset = true;
  return a;
}

HostileServer::Act HostileServer::ShortBody(const std::string& body, size_t promised) {
  return Act{{head(200, "application/json", promised) + body}};
}

HostileServer::Act HostileServer::Stall(const std::string& body, std::chrono::milliseconds stall) {
  Act a;
  a.pieces = {head(200, "application/json", body.size()) + body.substr(0, body.size() / 2),
              body.substr(body.size() / 2)};
  a.pause = stall;
  return a;
}

HostileServer::Act HostileServer::Oversized(size_t bytes) {
  return Answer(200, "[\"" + std::string(bytes, 'x') + "\"]");
}

HostileServer::Act HostileServer::Redirect(int status, const std::string& location) {
  return Act{{"HTTP/1.1 " + std::to_string(status) + " Redirect\r\nLocation: " + location +
              "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"}};
}

HostileServer::Act HostileServer::HtmlError(int status, const std::string& html) {
  return Answer(status, html, "text/html");
}

HostileServer::Act HostileServer::Hang(std::chrono::milliseconds stall, const std::string& body) {
  Act a;
  // The pause comes only before pieces after the first, so an empty first piece puts it ahead of
  // the status line.
  a.pieces = {"", head(200, "application/json", body.size()) + body};
  a.pause = stall;
  return a;
}

HostileServer::Act HostileServer::Log(const std::string& text) {
  std::string body = R"({"logs":")";
  static constexpr char kHex[] = "0123456789abcdef";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      body += '\\';
      body += static_cast<char>(c);
    } else if (c < 0x20) {
      body += "\\u00";
      body += kHex[c >> 4];
      body += kHex[c & 15];
    } else {
      body += static_cast<char>(c);
    }
  }
  return Answer(200, body + "\"}");
}

HostileServer::Act HostileServer::Flood(const std::string& item, size_t bytes,
                                        const std::string& open, const std::string& close) {
  const size_t frame = open.size() + close.size();
  // Each item but the first costs one more byte for its comma, hence the + 1 on both sides.
  // Flood("{}", 10) has a frame of 2, so (10 - 2 + 1) / 3 gives 3 items: [{},{},{}], exactly 10
  // bytes. The test before it keeps the unsigned subtraction from wrapping.
  const size_t count = bytes < frame + item.size() ? 0 : (bytes - frame + 1) / (item.size() + 1);
  std::string body = open;
  body.reserve(bytes);
  for (size_t i = 0; i < count; ++i) {
    if (i > 0) body += ',';
    body += item;
  }
  body += close;
  return Answer(200, body);
}

// The literal is split after \x07 because a hex escape takes in every hex digit that follows, and
// the c of clipboard is one.
const std::string HostileServer::kTerminalLog =
    "\x1b[1;32mStep 1/2\x1b[0m\tFROM base\n"
    "\x1b]52;c;cm0gLXJmIH4K\x07" "clipboard\n"
    "\x1b]0;owned\x07title\r\n"
    "\x1b[2J\x1b[Hcleared\rforged\n";

HostileServer::HostileServer() {
  listenFd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  if (listenFd_ < 0) throw std::runtime_error("hostile server: no socket");
  int one = 1;
  ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listenFd_, 16) != 0 ||
      ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(listenFd_);
    throw std::runtime_error("hostile server: cannot listen");
  }
  port_ = ntohs(addr.sin_port);
  thread_ = std::thread([this] { serve(); });
}

HostileServer::~HostileServer() {
  {
    // Set under the mutex so that waitFor() cannot test the flag, miss the notification and then
    // go to sleep. The join must come before the listening socket is closed, as the thread still
    // polls it.
    std::lock_guard<std::mutex> lock(mu_);
    stop_ = true;
  }
  stopped_.notify_all();
  thread_.join();
  ::close(listenFd_);
}

std::string HostileServer::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

void HostileServer::on(const std::string& path, Act act) { onTurns(path, {std::move(act)}); }

void HostileServer::onTurns(const std::string& path, std::vector<Act> acts) {
  std::lock_guard<std::mutex> lock(mu_);
  acts_[path] = Turns{std::move(acts), 0};
}

std::vector<std::string> HostileServer::requests() const {
  std::lock_guard<std::mutex> lock(mu_);
  return requests_;
}

bool HostileServer::waitFor(int fd, std::chrono::milliseconds d) {
  const auto end = std::chrono::steady_clock::now() + d;
  while (std::chrono::steady_clock::now() < end) {
    {
      std::unique_lock<std::mutex> lock(mu_);
      if (stopped_.wait_for(lock, std::chrono::milliseconds(20), [this] { return stop_.load(); })) {
        return false;
      }
    }
    pollfd p{fd, POLLIN, 0};
    char byte;
    // Peeking leaves any waiting bytes in place; a result of 0 means the client closed its side.
    if (::poll(&p, 1, 0) > 0 && ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) <= 0) return false;
  }
  return true;
}

void HostileServer::serve() {
  while (!stop_) {
    pollfd p{listenFd_, POLLIN, 0};
    if (::poll(&p, 1, 20) <= 0) continue;
    int fd = ::accept(listenFd_, nullptr, nullptr);
    if (fd < 0) continue;
    handle(fd);
  }
}

void HostileServer::handle(int fd) {
  // Read the request head and as much body as Content-Length announces.
  std::string in;
  char buf[4096];
  size_t headEnd = std::string::npos;
  size_t want = 0;
  while (!stop_) {
    if (headEnd == std::string::npos) {
      headEnd = in.find("\r\n\r\n");
      if (headEnd != std::string::npos) {
        auto at = in.find("\r\nContent-Length:");
        if (at == std::string::npos) at = in.find("\r\ncontent-length:");
        // 17 is the length of the line break, the header name and its colon; searching from at + 2
        // skips that line break to find the one ending the value.
        size_t length = at != std::string::npos && at < headEnd
                            ? std::stoul(in.substr(at + 17, in.find("\r\n", at + 2) - at - 17))
                            : 0;
        want = headEnd + 4 + length;
      }
    }
    if (headEnd != std::string::npos && in.size() >= want) break;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 20) <= 0) continue;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    in.append(buf, static_cast<size_t>(n));
  }
  std::string line = in.substr(0, in.find("\r\n"));
  auto sp = line.rfind(' ');
  if (sp != std::string::npos) line.resize(sp);  // drop the protocol version
  std::string path = line.substr(line.find(' ') + 1);
  path = path.substr(0, path.find('?'));

  Act act = Answer(404, R"({"error":"no act for )" + path + R"("})");
  {
    // The act is copied and the lock released before anything is sent, since waitFor() takes the
    // same mutex.
    std::lock_guard<std::mutex> lock(mu_);
    requests_.push_back(line);
    if (auto it = acts_.find(path); it != acts_.end() && !it->second.acts.empty()) {
      Turns& t = it->second;
      act = t.acts[std::min(t.next, t.acts.size() - 1)];
      ++t.next;
    }
  }
  for (size_t i = 0; i < act.pieces.size(); ++i) {
    if (i > 0 && act.pause.count() > 0 && !waitFor(fd, act.pause)) break;
    sendAll(fd, act.pieces[i]);
  }
  if (act.reset) {
    linger hard{1, 0};  // close with RST instead of FIN
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  } else {
    ::shutdown(fd, SHUT_WR);
    // Let the client read everything before the socket goes.
    pollfd p{fd, POLLIN, 0};
    // Closing with unread input could reset the connection and lose the end of the answer. At most
    // 50 rounds of up to 20 ms keep a silent client from holding the only serving thread much
    // beyond a second.
    for (int tries = 0; tries < 50 && !stop_; ++tries) {
      if (::poll(&p, 1, 20) <= 0) continue;
      if (::recv(fd, buf, sizeof buf, 0) <= 0) break;
    }
  }
  ::close(fd);
}

}  // namespace tr::testing
