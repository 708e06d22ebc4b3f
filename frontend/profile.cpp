// Settings file lines: section and key lookup without regard to case, replacement in place.
#include "frontend/profile.h"

#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>

namespace {

// Holds a settings file as plain lines and parses them afresh at each lookup, so comments, blank
// lines and order survive an edit. Reading splits the text into lines and remembers the line
// ending. Getting and setting first find the section, then the key inside it; setting changes one
// line or adds what is missing. Among duplicate sections or keys the first is used. profile_text
// joins the lines again for writing.
std::string profile_trim(const std::string &text) {
  size_t begin = 0, end = text.size();
  while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) begin++;
  while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) end--;
  return text.substr(begin, end - begin);
}

// The section name of a "[name]" line; false for any other line.
bool profile_section_of(const std::string &line, std::string &name) {
  std::string trimmed = profile_trim(line);
  if (trimmed.size() < 2 || trimmed[0] != '[') return false;
  size_t close = trimmed.find(']');
  if (close == std::string::npos) return false;
  // Text after the bracket is ignored: "[ Video ] x" gives "Video".
  name = profile_trim(trimmed.substr(1, close - 1));
  return true;
}

// The key of a "key=value" line; false for comments, blank lines and lines without "=".
bool profile_key_of(const std::string &line, std::string &key, std::string &value) {
  std::string trimmed = profile_trim(line);
  if (trimmed.empty() || trimmed[0] == ';' || trimmed[0] == '[') return false;
  // The first "=" divides the line, so "path=a=b" gives the key "path" and the value "a=b".
  size_t equals = trimmed.find('=');
  if (equals == std::string::npos) return false;
  key = profile_trim(trimmed.substr(0, equals));
  value = profile_trim(trimmed.substr(equals + 1));
  return true;
}

// The first line of the section's body and the line after its last key (or its header when it has
// none); -1 when the section is missing.
long profile_find_section(const Profile &profile, const char *section, size_t &after_last_key) {
  std::string name;
  for (size_t i = 0; i < profile.lines.size(); i++) {
    if (!profile_section_of(profile.lines[i], name) || strcasecmp(name.c_str(), section) != 0)
      continue;
    // Blank lines and comments do not move this position: for the lines "[A]", "x=1", "" and "[B]"
    // it ends at 2, so a new key lands above the blank line.
    after_last_key = i + 1;
    std::string key, value;
    for (size_t j = i + 1; j < profile.lines.size(); j++) {
      if (profile_section_of(profile.lines[j], name)) break;
      if (profile_key_of(profile.lines[j], key, value)) after_last_key = j + 1;
    }
    return long(i + 1);
  }
  return -1;
}

// The line of the key within the section starting at body; -1 when missing.
long profile_find_key(const Profile &profile, size_t body, const char *key) {
  std::string name, line_key, value;
  for (size_t j = body; j < profile.lines.size(); j++) {
    // Stops at the next header, so a key of the same name in a later section is not found.
    if (profile_section_of(profile.lines[j], name)) break;
    if (profile_key_of(profile.lines[j], line_key, value) &&
        strcasecmp(line_key.c_str(), key) == 0)
      return long(j);
  }
  return -1;
}

}  // namespace

bool profile_read_file(Profile &profile, const std::string &path) {
  // Emptied first, so a file that cannot be opened leaves no lines from before.
  profile = Profile{};
  FILE *file = std::fopen(path.c_str(), "rb");
  if (!file) return false;
  std::string text;
  char chunk[4096];
  size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) text.append(chunk, got);
  // Has to be asked before fclose ends the stream. After a read error the part already read is
  // still parsed, though the result is false.
  bool ok = !std::ferror(file);
  std::fclose(file);
  profile_parse(profile, text);
  return ok;
}

void profile_parse(Profile &profile, const std::string &text) {
  profile.lines.clear();
  profile.crlf = false;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    // One CRLF line is enough to make profile_text write CRLF for the whole file.
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
      profile.crlf = true;
    }
    profile.lines.push_back(line);
    // A final newline leaves start at the end of the text, so it adds no empty line.
    start = end + 1;
  }
}

std::string profile_text(const Profile &profile) {
  std::string text;
  const char *end = profile.crlf ? "\r\n" : "\n";
  for (const std::string &line : profile.lines) text += line + end;
  return text;
}

bool profile_get(const Profile &profile, const char *section, const char *key, std::string &value) {
  size_t after_last_key;
  long body = profile_find_section(profile, section, after_last_key);
  if (body < 0) return false;
  long line = profile_find_key(profile, size_t(body), key);
  if (line < 0) return false;
  std::string line_key;
  profile_key_of(profile.lines[size_t(line)], line_key, value);
  // One pair of quotes is taken off; the size test keeps a lone quote as it is.
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
    value = value.substr(1, value.size() - 2);
  return true;
}

// Reads an optional sign and the digits after it and ignores the rest: "12px" gives 12 and "abc"
// gives 0. The fallback is for a missing or empty value.
long long profile_get_int_loose(const Profile &profile, const char *section, const char *key,
                                long long fallback) {
  std::string value;
  if (!profile_get(profile, section, key, value) || value.empty()) return fallback;
  const char *p = value.c_str();
  bool negative = false;
  if (*p == '-' || *p == '+') negative = *p++ == '-';
  long long result = 0;
  for (; std::isdigit(static_cast<unsigned char>(*p)); p++) {
    // Stops before the next digit could overflow; the digits read so far are the result.
    if (result > (__LONG_LONG_MAX__ - 9) / 10) break;
    result = result * 10 + (*p - '0');
  }
  return negative ? -result : result;
}

void profile_set(Profile &profile, const char *section, const char *key, const std::string &value) {
  std::string line = std::string(key) + "=" + value;
  size_t after_last_key = 0;
  long body = profile_find_section(profile, section, after_last_key);
  if (body < 0) {
    profile.lines.push_back(std::string("[") + section + "]");
    profile.lines.push_back(line);
    return;
  }
  long existing = profile_find_key(profile, size_t(body), key);
  if (existing >= 0) {
    // The whole line is replaced, so its old spacing and the old spelling of the key go too.
    profile.lines[size_t(existing)] = line;
    return;
  }
  profile.lines.insert(profile.lines.begin() + long(after_last_key), line);
}
