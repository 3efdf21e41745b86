#include "render/log.h"

#include "render/render.h"

namespace tr::render {

std::string LogCursor::next(std::string text) {
  const bool continues = text.size() >= done_ && text.compare(0, done_, text_, 0, done_) == 0;
  text_ = std::move(text);
  const size_t nl = text_.rfind('\n');
  const size_t end = nl == std::string::npos ? 0 : nl + 1;  // up to the last line break
  if (!continues) {
    done_ = end;
    return {};
  }
  if (end <= done_) return {};
  std::string lines = text_.substr(done_, end - done_);
  done_ = end;
  return lines;
}

std::string LogCursor::finish() {
  if (text_.size() <= done_) return {};
  std::string rest = text_.substr(done_) + "\n";
  done_ = text_.size();
  return rest;
}

namespace {

// sgrLength: the length of the colour sequence ESC [ {digit ; :} m at the
// start of s, 0 when s does not start with one.
size_t sgrLength(std::string_view s) {
  if (s.size() < 3 || s[0] != '\x1b' || s[1] != '[') return 0;
  for (size_t i = 2; i < s.size(); ++i) {
    const char c = s[i];
    if (c == 'm') return i + 1;
    if (!((c >= '0' && c <= '9') || c == ';' || c == ':')) return 0;
  }
  return 0;
}

}  // namespace

std::string LogForTerminal(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t from = 0;  // start of the text not yet written
  for (size_t i = 0; i < text.size();) {
    size_t pass = 0;
    const char c = text[i];
    if (c == '\n' || c == '\t') {
      pass = 1;
    } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      pass = 2;
    } else if (c == '\x1b') {
      pass = sgrLength(text.substr(i));
    }
    if (pass == 0) {
      ++i;
      continue;
    }
    out += Visible(text.substr(from, i - from));
    out.append(text.substr(i, pass));
    i += pass;
    from = i;
  }
  out += Visible(text.substr(from));
  return out;
}

}  // namespace tr::render
