// A settings file of sections and "key=value" lines, read and changed the way the private-profile
// functions of the original program did, and written back whole.
#pragma once

#include <string>
#include <vector>

// The file as lines, so that unknown sections, unknown keys, comments and legacy keys survive a
// rewrite unchanged.
struct Profile {
  std::vector<std::string> lines;  // without their line ends
  bool crlf = false;               // the file used CR LF line ends; a rewrite keeps them
};

// Reads the file; a missing or unreadable file gives an empty profile and false.
bool profile_read_file(Profile &profile, const std::string &path);
// Splits text into lines, accepting CR LF and LF line ends.
void profile_parse(Profile &profile, const std::string &text);
std::string profile_text(const Profile &profile);

// The value of the key in the section (both compared without regard to case), white space around
// it and one pair of surrounding double quotes removed. False when the section or key is missing.
bool profile_get(const Profile &profile, const char *section, const char *key, std::string &value);
// The value as GetPrivateProfileInt read it: missing or empty gives fallback; otherwise an optional sign and
// the leading decimal digits, 0 when there are none.
long long profile_get_int_loose(const Profile &profile, const char *section, const char *key,
                                long long fallback);
// Replaces the key's value in place; a new key goes after the last key line of its section, a new
// section at the end of the file.
void profile_set(Profile &profile, const char *section, const char *key, const std::string &value);
