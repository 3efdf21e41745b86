#include "fake_platform.h"

#include <algorithm>
#include <memory>

#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <stdexcept>

namespace tr::testing {

namespace {
std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}
std::string key(const std::string& method, const std::string& path) { return method + " " + path; }
std::string withoutQuery(const std::string& path) { return path.substr(0, path.find('?')); }
}  // namespace

FakePlatform::FakePlatform() : server_(std::make_unique<httplib::Server>()) {
  auto handle = [this](const httplib::Request& req, httplib::Response& res) {
    Recorded r;
    r.method = req.method;
    r.path = req.target.empty() ? req.path : req.target;
    r.body = req.body;
    for (const auto& [name, value] : req.headers) r.headers[lower(name)] = value;
    Handler h;
    std::chrono::milliseconds hold;
    {
      // The route's handler is copied out here and called after the lock is released, so it may
      // itself call on() or requests() without deadlock, and requests sent together can overlap.
      std::lock_guard<std::mutex> lock(mu_);
      requests_.push_back(r);
      // Only a request that finds no other under way opens a round: three that overlap raise
      // rounds_ by 1, three one after another by 3.
      if (underWay_++ == 0) ++rounds_;
      hold = hold_;
      auto it = routes_.find(key(r.method, withoutQuery(r.path)));
      if (it != routes_.end()) h = it->second;
    }
    // Under way until the answer is made.
    struct Done {
      FakePlatform* p;
      // A destructor lowers the count even when a handler throws; otherwise awaitIdle() would wait
      // out its full limit.
      ~Done() {
        std::lock_guard<std::mutex> lock(p->mu_);
        --p->underWay_;
      }
    } done{this};
    if (hold.count() > 0) std::this_thread::sleep_for(hold);
    Reply reply;
    if (h) {
      reply = h(r);
    } else {
      reply.status = 404;
      reply.body = R"({"error":"no route for )" + r.method + " " + withoutQuery(r.path) + R"("})";
    }
    res.status = reply.status;
    for (const auto& [name, value] : reply.headers) res.set_header(name, value);
    if (reply.chunked) {
      // The provider runs after this handler has returned, so it shares ownership of the body. A
      // body of 20000 bytes goes out as 7919, 7919 and 4162, then done() ends the stream.
      auto body = std::make_shared<std::string>(std::move(reply.body));
      res.set_chunked_content_provider(
          reply.contentType, [body](size_t offset, httplib::DataSink& sink) {
            if (offset < body->size()) {
              sink.write(body->data() + offset, std::min<size_t>(7919, body->size() - offset));
            } else {
              sink.done();
            }
            return true;
          });
    } else if (!reply.body.empty()) {
      res.set_content(reply.body, reply.contentType);
    }
  };
  server_->Get(".*", handle);
  server_->Post(".*", handle);
  server_->Put(".*", handle);
  server_->Delete(".*", handle);
  server_->Patch(".*", handle);
  server_->set_tcp_nodelay(true);  // no delayed-acknowledgement stall between headers and body
  // Binding before the thread starts makes the port known to url() once the constructor returns.
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("fake platform: cannot bind a port");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // stop() is a no-op until the accept loop runs, so wait for it.
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakePlatform::~FakePlatform() {
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string FakePlatform::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

void FakePlatform::on(const std::string& method, const std::string& path, Handler h) {
  std::lock_guard<std::mutex> lock(mu_);
  routes_[key(method, path)] = std::move(h);
}

void FakePlatform::on(const std::string& method, const std::string& path, int status,
                      std::string body) {
  on(method, path, [status, body = std::move(body)](const Recorded&) {
    Reply r;
    r.status = status;
    r.body = body;
    return r;
  });
}

void FakePlatform::holdEach(std::chrono::milliseconds delay) {
  std::lock_guard<std::mutex> lock(mu_);
  hold_ = delay;
}

int FakePlatform::rounds() const {
  std::lock_guard<std::mutex> lock(mu_);
  return rounds_;
}

void FakePlatform::awaitIdle() const {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < until) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (underWay_ == 0) return;
    }
    // Slept outside the lock, which a finishing request needs to lower underWay_.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

std::vector<Recorded> FakePlatform::requests() const {
  std::lock_guard<std::mutex> lock(mu_);
  return requests_;
}

int FakePlatform::count(const std::string& method, const std::string& path) const {
  std::lock_guard<std::mutex> lock(mu_);
  return static_cast<int>(std::count_if(requests_.begin(), requests_.end(), [&](const Recorded& r) {
    return r.method == method && withoutQuery(r.path) == path;
  }));
}

void FakePlatform::clear() {
  std::lock_guard<std::mutex> lock(mu_);
  requests_.clear();
  // underWay_ stays as it is: requests still being answered will lower it themselves, and a reset
  // would let it drop below zero. Routes and the hold are kept too.
  rounds_ = 0;
}

}  // namespace tr::testing
