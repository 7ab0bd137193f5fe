// ADO connection strings and their ODBC equivalents.
//
// An ADO string is a list of "Key=Value" pairs separated by ";". Keys are compared without
// letter case and with blanks trimmed (runs of inner blanks count as one). A value may be
// enclosed in double or single quotes, a quote doubled inside standing for itself, or in ODBC
// braces ("}}" inside standing for "}"), which keeps ";" inside it. An unquoted value runs
// to the next ";" and is trimmed.
//
// The start-up template writes the installation's password unquoted
// ("Password=<password>;Persist Security Info=..."), so a password containing ";" splits
// into pieces. A piece without "=" can never be a pair of its own, so it is read as the
// continuation of the value before it: "Password=p;w;User ID=sa" gives the password "p;w".
// A password containing ";" followed by a "=" cannot be told apart from a further pair; such
// a password has to be quoted.
//
// No message raised here quotes a value: values include passwords.

#include <cctype>
#include <string>
#include <vector>

#include "server/odbc_internal.h"

namespace server {
namespace {

using internal::AsciiLower;

struct Pair {
  std::string key;  // normalised: lower case, trimmed, inner blanks single
  std::string value;
  std::size_t begin = 0;  // the pair's span in the string, its ";" included
  std::size_t end = 0;
};

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

std::string NormaliseKey(std::string_view key) {
  std::string out;
  bool blank = false;
  for (const char c : Trim(key)) {
    if (IsBlank(c)) {
      blank = true;
      continue;
    }
    if (blank) out.push_back(' ');
    blank = false;
    out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  }
  return out;
}

std::vector<Pair> ParsePairs(std::string_view text) {
  std::vector<Pair> pairs;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t begin = pos;
    while (pos < text.size() && IsBlank(text[pos])) ++pos;
    if (pos == text.size()) break;
    if (text[pos] == ';') {
      ++pos;
      continue;
    }
    const std::size_t key_end = text.find_first_of("=;", pos);
    if (key_end == std::string_view::npos || text[key_end] == ';') {
      const std::size_t piece_end = key_end == std::string_view::npos ? text.size() : key_end;
      if (pairs.empty()) throw OdbcError("Connection string: a part has no \"=\"");
      // A piece of the value before it (see the file comment); the raw text, blanks kept.
      pairs.back().value += ";";
      pairs.back().value += text.substr(begin, piece_end - begin);
      pairs.back().end = piece_end == text.size() ? piece_end : piece_end + 1;
      pos = pairs.back().end;
      continue;
    }
    Pair pair;
    pair.begin = begin;
    pair.key = NormaliseKey(text.substr(pos, key_end - pos));
    if (pair.key.empty()) throw OdbcError("Connection string: a part has no key");
    pos = key_end + 1;
    while (pos < text.size() && IsBlank(text[pos])) ++pos;
    const char open = pos < text.size() ? text[pos] : '\0';
    if (open == '"' || open == '\'' || open == '{') {
      const char close = open == '{' ? '}' : open;
      ++pos;
      bool closed = false;
      while (pos < text.size()) {
        if (text[pos] == close) {
          if (pos + 1 < text.size() && text[pos + 1] == close) {
            pair.value.push_back(close);
            pos += 2;
            continue;
          }
          ++pos;
          closed = true;
          break;
        }
        pair.value.push_back(text[pos++]);
      }
      if (!closed) {
        throw OdbcError("Connection string: the value of '" + pair.key + "' has no closing " +
                        std::string(1, close));
      }
      while (pos < text.size() && IsBlank(text[pos])) ++pos;
      if (pos < text.size() && text[pos] != ';') {
        throw OdbcError("Connection string: text after the quoted value of '" + pair.key + "'");
      }
    } else {
      const std::size_t value_end = std::min(text.find(';', pos), text.size());
      pair.value = std::string(Trim(text.substr(pos, value_end - pos)));
      pos = value_end;
    }
    if (pos < text.size()) ++pos;  // the ";"
    pair.end = pos;
    pairs.push_back(std::move(pair));
  }
  return pairs;
}

// The value of the last pair with one of the keys (a later pair overrides an earlier one).
const Pair* FindPair(const std::vector<Pair>& pairs, std::initializer_list<std::string_view> keys) {
  const Pair* found = nullptr;
  for (const Pair& pair : pairs) {
    for (const std::string_view key : keys) {
      if (pair.key == key) found = &pair;
    }
  }
  return found;
}

// An ODBC attribute value, braced when it would otherwise end early or lose blanks.
std::string OdbcValue(std::string_view value) {
  const bool needs_braces = value.find_first_of(";{}") != std::string_view::npos ||
                            (!value.empty() && (IsBlank(value.front()) || IsBlank(value.back())));
  if (!needs_braces) return std::string(value);
  std::string out = "{";
  for (const char c : value) {
    out.push_back(c);
    if (c == '}') out.push_back('}');
  }
  out.push_back('}');
  return out;
}

bool IsProvider(std::string_view provider_lower, std::string_view name) {
  return provider_lower == name ||
         (provider_lower.size() > name.size() && provider_lower.starts_with(name) &&
          provider_lower[name.size()] == '.');
}

// SQL Server through FreeTDS. "host\instance" goes to Server as it stands (FreeTDS asks the
// server's browser service for the instance's port); "host,port" is SQL Server's way of
// naming a port and becomes Server plus Port. UTF-8 between driver and FreeTDS, TDS 7.4
// (SQL Server 2012 and later) so Unicode columns and long values cross unchanged.
std::string FreeTdsString(const std::vector<Pair>& pairs) {
  const Pair* source =
      FindPair(pairs, {"data source", "server", "address", "addr", "network address"});
  if (source == nullptr || Trim(source->value).empty()) {
    throw OdbcError("SQLOLEDB connection string has no Data Source");
  }
  std::string_view host = Trim(source->value);
  if (AsciiLower(host.substr(0, 4)) == "tcp:") host.remove_prefix(4);
  std::string_view port;
  if (const std::size_t comma = host.rfind(','); comma != std::string_view::npos) {
    port = Trim(host.substr(comma + 1));
    host = Trim(host.substr(0, comma));
  }
  std::string out = "Driver={FreeTDS};Server=" + OdbcValue(host) + ";";
  if (!port.empty()) out += "Port=" + OdbcValue(port) + ";";
  if (const Pair* catalog = FindPair(pairs, {"initial catalog", "database"})) {
    out += "Database=" + OdbcValue(catalog->value) + ";";
  }
  if (const Pair* user = FindPair(pairs, {"user id", "uid", "user"})) {
    out += "UID=" + OdbcValue(user->value) + ";";
  }
  if (const Pair* password = FindPair(pairs, {"password", "pwd"})) {
    out += "PWD=" + OdbcValue(password->value) + ";";
  }
  out += "TDS_Version=7.4;ClientCharset=UTF-8";
  return out;
}

}  // namespace

std::string OdbcConnectionString(std::string_view connection_string) {
  if (AsciiLower(connection_string).find("provider=") == std::string::npos) {
    return std::string(connection_string);
  }
  const std::vector<Pair> pairs = ParsePairs(connection_string);
  const Pair* provider_pair = FindPair(pairs, {"provider"});
  // "provider=" inside a quoted value names no provider.
  if (provider_pair == nullptr) return std::string(connection_string);
  const std::string provider = AsciiLower(provider_pair->value);
  if (IsProvider(provider, "sqloledb")) return FreeTdsString(pairs);
  if (IsProvider(provider, "msdasql")) {
    std::string out;
    std::size_t kept_from = 0;
    for (const Pair& pair : pairs) {
      if (pair.key != "provider") continue;
      out.append(connection_string.substr(kept_from, pair.begin - kept_from));
      kept_from = pair.end;
    }
    out.append(connection_string.substr(kept_from));
    return std::string(Trim(out));
  }
  throw OdbcError("Unsupported provider: " + provider_pair->value);
}

}  // namespace server
