#include "render/filter.h"

extern "C" {
#include <jq.h>
#include <jv.h>
}

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <regex>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/interrupt.h"
#include "base/output.h"
#include "base/strings.h"
#include "render/internal.h"
#include "render/log.h"

namespace tr::render {

namespace {

// Owned: one jv reference, released on every way out.
class Owned {
 public:
  explicit Owned(jv v) : v_(v) {}
  ~Owned() { jv_free(v_); }
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  jv get() const { return v_; }
  jv copy() const { return jv_copy(v_); }

 private:
  jv v_;
};

// text: the text of a jv string, or its JSON form for any other value.
std::string text(jv v) {
  if (jv_get_kind(v) == JV_KIND_STRING) {
    return std::string(jv_string_value(v), static_cast<size_t>(jv_string_length_bytes(jv_copy(v))));
  }
  Owned dumped(jv_dump_string(jv_copy(v), 0));
  return jv_get_kind(dumped.get()) == JV_KIND_STRING ? jv_string_value(dumped.get()) : "";
}

// firstLine: a compiler complaint without the "jq: error: " prefix, the
// echoed expression below it, and the colon that introduces that echo.
std::string firstLine(std::string message) {
  constexpr std::string_view prefix = "jq: error: ";
  if (StartsWith(message, prefix)) message.erase(0, prefix.size());
  if (auto nl = message.find('\n'); nl != std::string::npos) message.resize(nl);
  while (!message.empty() && (message.back() == ':' || message.back() == ' ')) message.pop_back();
  return message;
}

void collect(void* data, jv message) {
  auto* messages = static_cast<std::vector<std::string>*>(data);
  messages->push_back(text(message));
  jv_free(message);
}

void ignore(void*, jv message) { jv_free(message); }

// noInput answers input and inputs: the command's document is the only input.
jv noInput(jq_state*, void*) {
  return jv_invalid_with_msg(jv_string("no more inputs: --jq reads the one document of the command"));
}

Error failure(const std::string& reason) { return Error("--jq: " + reason); }

// usesModules: the expression holds the keyword import or include outside
// texts and comments (not a field .import, a variable $import or an object
// key {import: ...}). The library cannot load modules here without a search
// path, and aborts on the attempt.
bool usesModules(std::string_view e) {
  auto word = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
  bool inText = false;
  std::vector<int> outer;  // paren depth of the code around each open \( ... )
  int parens = 0;
  for (size_t i = 0; i < e.size();) {
    const char c = e[i];
    if (inText) {
      if (c == '\\' && i + 1 < e.size() && e[i + 1] == '(') {
        outer.push_back(parens);
        parens = 0;
        inText = false;
        i += 2;
      } else if (c == '\\') {
        i += 2;
      } else {
        inText = c != '"';
        ++i;
      }
      continue;
    }
    if (c == '#') {
      while (i < e.size() && e[i] != '\n') ++i;
      continue;
    }
    if (c == '"') {
      inText = true;
    } else if (c == '(') {
      ++parens;
    } else if (c == ')') {
      if (parens == 0 && !outer.empty()) {
        parens = outer.back();
        outer.pop_back();
        inText = true;
      } else {
        --parens;
      }
    } else if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
      const size_t start = i;
      while (i < e.size() && word(e[i])) ++i;
      const std::string_view name = e.substr(start, i - start);
      if (name != "import" && name != "include") continue;
      size_t before = start;
      while (before > 0 && std::isspace(static_cast<unsigned char>(e[before - 1]))) --before;
      size_t after = i;
      while (after < e.size() && std::isspace(static_cast<unsigned char>(e[after]))) ++after;
      const bool field = start > 0 && e[start - 1] == '.';
      const bool variable = before > 0 && e[before - 1] == '$';
      const bool key = after < e.size() && e[after] == ':';
      if (!field && !variable && !key) return true;
      continue;
    }
    ++i;
  }
  return false;
}

// WithoutEnvironment empties the process environment for its lifetime: the
// library reads it while compiling ($ENV, env, and HOME to find the user's
// start-up file). Nothing else runs meanwhile.
class WithoutEnvironment {
 public:
  WithoutEnvironment() : saved_(environ) { environ = none_; }
  ~WithoutEnvironment() { environ = saved_; }
  WithoutEnvironment(const WithoutEnvironment&) = delete;
  WithoutEnvironment& operator=(const WithoutEnvironment&) = delete;

 private:
  char** saved_;
  char* none_[1] = {nullptr};
};

// The kinds of values as jq names them, and how jq quotes a value in a
// message (hidden when the reason is shown).
#define TR_KIND "(null|boolean|number|string|array|object)"
#define TR_VALUE " \\(.*\\)"

// reasonOf: what a run-time error of the filter says, without any value of
// the document. A message the expression spells out itself (error("stop"))
// is kept; jq's own messages keep their words and the kinds of values they
// name; anything else is not shown.
std::string reasonOf(std::string message, std::string_view expression) {
  while (!message.empty() && message.back() == '\n') message.pop_back();
  if (!message.empty() && expression.find(message) != std::string_view::npos) return message;
  static const char* const kPlain[] = {
      "no more inputs: --jq reads the one document of the command",
      "Division by zero?",
      "Out of bounds negative array index",
      "Object keys must be strings",
      "Start and end indices of an array slice must be numbers",
      "Start and end indices of an string slice must be numbers",
      "Range bounds must be numeric",
      "Path must be specified as an array",
      "Paths must be specified as an array",
      "Path too deep",
      "Invalid path component",
      "explode input must be a string",
      "implode input must be an array",
      "gmtime() requires numeric inputs",
      "mktime requires array inputs",
      "mktime requires parsed datetime inputs",
  };
  for (const char* plain : kPlain) {
    if (message == plain) return message;
  }
  const std::string hidden = "the filter failed; its message is not shown, as it may quote the document";
  // jq quotes values cut short, so its messages are short; a long one is not
  // jq's own.
  if (message.size() > 400) return hidden;
  struct Template {
    std::regex pattern;
    const char* shown;  // with $1... for the kinds matched
  };
  static const Template kTemplates[] = {
      {std::regex("^" TR_KIND TR_VALUE " and " TR_KIND TR_VALUE
                  " (cannot be (added|subtracted|multiplied|divided|divided \\(remainder\\)|"
                  "divided because the divisor is zero|"
                  "divided \\(remainder\\) because the divisor is zero|"
                  "sorted, as they are not both arrays)|cannot have their containment checked)$"),
       "$1 and $2 $3"},
      {std::regex("^" TR_KIND TR_VALUE
                  " (cannot be (negated|iterated over|parsed as a number|"
                  "matched, as it is not a string|sorted, as it is not an array|"
                  "searched, as it is not a string|csv-formatted, only array|"
                  "tsv-formatted, only array)|has no keys|has no length|is not a string|"
                  "is not valid base64 data|is not valid in a csv row|"
                  "can not be escaped for shell)$"),
       "$1 $2"},
      {std::regex("^Cannot (index " TR_KIND " with " TR_KIND "|iterate over " TR_KIND
                  "|check whether " TR_KIND " has a " TR_KIND " key|delete " TR_KIND
                  " element of array|delete " TR_KIND " field of object|delete fields from " TR_KIND
                  "|update field at " TR_KIND " index of " TR_KIND ")$"),
       "$&"},
      {std::regex("^Cannot iterate over " TR_KIND TR_VALUE "$"), "Cannot iterate over $1"},
      {std::regex("^Cannot use " TR_KIND TR_VALUE " as object key$"), "Cannot use $1 as object key"},
      {std::regex("^Invalid path expression (with result|near attempt to) .*$"),
       "Invalid path expression"},
      {std::regex("^.* \\(while parsing '.*'\\)$"), "a text it parsed is not valid JSON"},
  };
  for (const Template& t : kTemplates) {
    std::smatch m;
    if (std::regex_match(message, m, t.pattern)) return m.format(t.shown);
  }
  // A key the expression names may be shown; one from the document may not.
  static const std::regex index("^Cannot index " TR_KIND " with string \"(.*)\"$");
  if (std::smatch m; std::regex_match(message, m, index)) {
    if (expression.find(m[2].str()) != std::string_view::npos) return message;
    return "Cannot index " + m[1].str() + " with a string";
  }
  return hidden;
}

#undef TR_KIND
#undef TR_VALUE

// Results travel from the child to the program through a pipe; how the run
// ended follows on a second one, as one of these bytes and a reason.
// The longest the program waits for results without a look at Ctrl-C.
constexpr int kInterruptPollMs = 100;

constexpr char kDone = 'D';
constexpr char kHalted = 'H';
constexpr char kFailed = 'E';
constexpr char kOutOfMemory = 'M';

// Sink: the child's buffered writes to a descriptor; any failure ends the
// child (the program stopped reading).
class Sink {
 public:
  explicit Sink(int fd) : fd_(fd) { buf_.reserve(kSize); }
  int fd() const { return fd_; }
  const std::string& pending() const { return buf_; }
  void put(std::string_view s) {
    if (buf_.size() + s.size() > kSize) flush();
    if (s.size() >= kSize) {
      writeAll(s);
    } else {
      buf_.append(s);
    }
  }
  void flush() {
    writeAll(buf_);
    buf_.clear();
  }

 private:
  static constexpr size_t kSize = 64 * 1024;
  void writeAll(std::string_view s) {
    while (!s.empty()) {
      ssize_t n = ::write(fd_, s.data(), s.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) _exit(1);
      s.remove_prefix(static_cast<size_t>(n));
    }
  }
  int fd_;
  std::string buf_;
};

// The child's results and status, for its handler of a fatal signal.
Sink* childResults = nullptr;
int childStatus = -1;

// onFatalSignal: the child ran out of memory (the library aborts then) or
// stack. The results it holds still go out, as after any other error, and
// then the reason.
extern "C" void onFatalSignal(int) {
  if (childResults) {
    const std::string& rest = childResults->pending();
    for (size_t done = 0; done < rest.size();) {
      ssize_t n = ::write(childResults->fd(), rest.data() + done, rest.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    close(childResults->fd());
  }
  const char outOfMemory = kOutOfMemory;
  if (::write(childStatus, &outOfMemory, 1) < 0) _exit(1);
  _exit(0);
}

// catchFatalSignals: onFatalSignal for the signals of exhausted memory or
// stack, on a stack of its own.
void catchFatalSignals() {
  static char altStack[64 * 1024];
  stack_t ss {};
  ss.ss_sp = altStack;
  ss.ss_size = sizeof altStack;
  sigaltstack(&ss, nullptr);
  struct sigaction sa {};
  sa.sa_handler = onFatalSignal;
  sa.sa_flags = SA_ONSTACK;
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGABRT, SIGSEGV, SIGBUS}) sigaction(sig, &sa, nullptr);
}

// addressSpace: the bytes of address space the process maps now.
size_t addressSpace() {
  size_t pages = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%zu", &pages) != 1) pages = 0;
    std::fclose(f);
  }
  return pages * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

// readAll: everything left on fd, up to its end.
std::string readAll(int fd) {
  std::string all;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return all;
    all.append(buf, static_cast<size_t>(n));
  }
}

}  // namespace

std::unique_ptr<Filter> Filter::Compile(std::string_view expression, std::size_t memoryLimit) {
  if (TrimSpace(expression).empty()) {
    throw Error("--jq needs an expression, for example --jq '.[].name'");
  }
  if (expression.find('\0') != std::string_view::npos) {
    throw failure("the expression holds a NUL character");
  }
  if (usesModules(expression)) throw failure("modules are not supported");
  jq_state* jq = jq_init();
  if (!jq) throw failure("out of memory");
  std::unique_ptr<Filter> filter(new Filter(jq, std::string(expression), memoryLimit));
  // The library leaves these unset; they are read while the filter runs.
  jq_set_input_cb(jq, noInput, nullptr);
  jq_set_debug_cb(jq, ignore, nullptr);
  std::vector<std::string> messages;
  jq_set_error_cb(jq, collect, &messages);
  bool compiled = false;
  {
    WithoutEnvironment bare;
    compiled = jq_compile(jq, filter->expression_.c_str()) != 0;
  }
  jq_set_error_cb(jq, ignore, nullptr);
  if (!compiled) {
    throw failure(messages.empty() ? "the expression does not compile" : firstLine(messages.front()));
  }
  return filter;
}

Filter::~Filter() { jq_teardown(&jq_); }

void Filter::runChild(pid_t program, int results, int status, const Input& input) const {
  // The run ends with the program, however the program ends.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != program) _exit(1);
  Sink end(status);
  try {
    // The child's own complaints (the library's "cannot allocate memory")
    // would reach the user's terminal; nothing of the child's goes there.
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) dup2(null, STDERR_FILENO);
    static char* none[] = {nullptr};
    environ = none;
    rlimit limit {};
    if (getrlimit(RLIMIT_AS, &limit) == 0) {
      const rlim_t want = static_cast<rlim_t>(addressSpace() + memoryLimit_);
      if (limit.rlim_max == RLIM_INFINITY || want < limit.rlim_max) limit.rlim_cur = want;
      setrlimit(RLIMIT_AS, &limit);
    }
    Sink out(results);
    childResults = &out;
    childStatus = status;
    catchFatalSignals();
    const std::string json = input();
    jv document = jv_parse_sized(json.data(), static_cast<int>(json.size()));
    if (!jv_is_valid(document)) {
      Owned bad(document);
      throw failure("the document cannot be read as JSON");
    }
    jq_start(jq_, document, 0);
    char how = kDone;
    std::string reason;
    while (true) {
      Owned result(jq_next(jq_));
      if (jv_is_valid(result.get())) {
        if (jv_get_kind(result.get()) == JV_KIND_STRING) {
          out.put(terminal_ ? LogForTerminal(text(result.get())) : text(result.get()));
        } else {
          out.put(text(result.get()));
        }
        out.put("\n");
        continue;
      }
      if (jq_halted(jq_)) {
        Owned message(jq_get_error_message(jq_));
        // halt, or halt_error with a null message, ends the output quietly.
        if (!jv_is_valid(message.get()) || jv_get_kind(message.get()) == JV_KIND_NULL) {
          how = kHalted;
        } else {
          how = kFailed;
          reason = reasonOf(text(message.get()), expression_);
        }
      } else if (jv_invalid_has_msg(result.copy())) {
        Owned message(jv_invalid_get_msg(result.copy()));
        how = kFailed;
        reason = reasonOf(text(message.get()), expression_);
      }
      break;
    }
    out.flush();
    childResults = nullptr;
    close(results);
    end.put(std::string(1, how) + reason);
  } catch (const std::bad_alloc&) {
    childResults = nullptr;
    close(results);
    end.put(std::string(1, kOutOfMemory));
  } catch (const Error& e) {
    childResults = nullptr;
    close(results);
    std::string reason = e.what();
    if (StartsWith(reason, "--jq: ")) reason.erase(0, 6);
    end.put(std::string(1, kFailed) + reason);
  } catch (...) {
    childResults = nullptr;
    close(results);
    end.put(std::string(1, kFailed) + "the filter failed");
  }
  end.flush();
  _exit(0);
}

void Filter::Apply(std::ostream& out, const boost::json::value& v, KeyOrder order,
                   URLs urls) const {
  run(out, [&] { return WriteJSON(v, order, false, urls); });
}

void Filter::Apply(std::ostream& out, const std::vector<const boost::json::value*>& items,
                   KeyOrder order, URLs urls) const {
  run(out, [&] { return detail::WriteJSONList(items, order, urls); });
}

void Filter::run(std::ostream& out, const Input& input) const {
  int results[2], status[2];
  if (pipe2(results, O_CLOEXEC) != 0) throw failure("cannot start: " + std::string(std::strerror(errno)));
  if (pipe2(status, O_CLOEXEC) != 0) {
    const int why = errno;
    close(results[0]);
    close(results[1]);
    throw failure("cannot start: " + std::string(std::strerror(why)));
  }
  const pid_t program = getpid();
  const pid_t child = fork();
  if (child == 0) {
    close(results[0]);
    close(status[0]);
    runChild(program, results[1], status[1], input);
  }
  const int forkError = errno;
  close(results[1]);
  close(status[1]);
  if (child < 0) {
    close(results[0]);
    close(status[0]);
    throw failure("cannot start: " + std::string(std::strerror(forkError)));
  }
  // Results are written as they come; the first failed write ends the run,
  // and so does Ctrl-C in a wait (the child ignores it as the program does).
  bool written = out.good();
  bool interrupted = false;
  char buf[64 * 1024];
  while (written) {
    if (InterruptGuard::Caught()) {
      interrupted = true;
      break;
    }
    pollfd ready{results[0], POLLIN, 0};
    if (::poll(&ready, 1, kInterruptPollMs) <= 0) continue;
    ssize_t n = ::read(results[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.write(buf, n);
    written = out.good();
  }
  if (!written || interrupted) kill(child, SIGKILL);
  close(results[0]);
  const std::string end = written && !interrupted ? readAll(status[0]) : "";
  close(status[0]);
  int ended = 0;
  while (waitpid(child, &ended, 0) < 0 && errno == EINTR) {
  }
  if (interrupted) throw Interrupted("interrupted");
  if (!written) CheckOutput(out);
  const std::string tooLarge =
      "the filter used more than " + std::to_string(memoryLimit_ >> 20) + " MiB of memory";
  if (end.empty() || !WIFEXITED(ended)) {
    if (WIFSIGNALED(ended)) {
      switch (WTERMSIG(ended)) {
        case SIGABRT:
        case SIGSEGV:
        case SIGBUS:
        case SIGKILL:
          throw failure(tooLarge);
        default:
          break;
      }
    }
    throw failure("the filter ended unexpectedly");
  }
  switch (end.front()) {
    case kDone:
    case kHalted:
      return;
    case kOutOfMemory:
      throw failure(tooLarge);
    default:
      throw failure(end.substr(1));
  }
}

}  // namespace tr::render
