// Who a credential is, as the platform's session answer tells it, and the
// masked form in which stored tokens are shown.
#pragma once

#include <boost/json.hpp>
#include <string>
#include <string_view>

namespace tr::cmd {

// The account behind the access token and the defaults in effect.
struct Identity {
  std::string server;
  std::string email;
  bool platformAdmin = false;
  std::string project;  // left out of documents when empty
  std::string tenant;   // left out of documents when empty

  // The record with its keys in declared order.
  boost::json::object ToJSON() const;
};

// The user part of GET /auth/session: {"user": {"email": ..., "platformAdmin": ...}}.
// Missing or null keys read as empty and false; a key of the wrong type throws.
struct SessionUser {
  std::string email;
  bool platformAdmin = false;
};
SessionUser decodeSession(const boost::json::value& answer);

// "platform administrator" or "member".
std::string roleText(bool platformAdmin);

// maskToken hides a stored token: empty stays empty; a token of 40 bytes or
// more keeps its first 12 and last 4 bytes around "..." (at least 24 bytes
// stay hidden); any shorter one becomes "****".
std::string maskToken(std::string_view token);

}  // namespace tr::cmd
