/*
 * Parses INI text into applications with their keys and answers queries from the result.
 * HostProfileOpen reads the whole file, closes it and hands the text to ProfileParse, which goes
 * line by line and adds each key to the application the latest header opened. Queries search the
 * parsed Profile alone and no longer need the file. A count of service users, shared by the start,
 * end and open calls, decides whether a profile may be opened.
 */
#include "common/profile.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "host/ascii_case.h"
#include "host/host.h"

namespace {

// The number of HostProfileServiceStart calls not yet ended.
int profileServiceUsers = 0;

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

ProfileApplication* FindApplication(Profile* profile, std::string_view name) {
  for (ProfileApplication& application : profile->applications) {
    if (EqualsIgnoringCase(application.name, name)) return &application;
  }
  return nullptr;
}

// A "[Name]" line: the application it opens, nullptr for a malformed header
// (no closing bracket, empty name), so that keys after it belong to none.
ProfileApplication* ParseSectionHeader(std::string_view line, Profile* profile) {
  size_t close = line.find(']');
  if (close == std::string_view::npos) return nullptr;
  // The line starts with '[', so close is at least 1 and close - 1 cannot wrap. In "[ Ab ] x"
  // close is 5 and the name is "Ab"; text after the bracket is ignored.
  std::string_view name = TrimBlanks(line.substr(1, close - 1));
  if (name.empty()) return nullptr;
  if (ProfileApplication* existing = FindApplication(profile, name)) return existing;
  profile->applications.push_back(ProfileApplication{std::string(name), {}});
  // A later push_back may move the elements, so this pointer holds only until the next header
  // line, where ProfileParse replaces it.
  return &profile->applications.back();
}

void ParseKeyLine(std::string_view line, ProfileApplication* application) {
  // Only the first equals sign splits the line: "A=b=c" gives key A the value "b=c".
  size_t equals = line.find('=');
  if (application == nullptr || equals == std::string_view::npos) return;
  std::string_view name = TrimBlanks(line.substr(0, equals));
  if (name.empty()) return;
  application->keys.push_back(
      ProfileKey{std::string(name), std::string(TrimBlanks(line.substr(equals + 1)))});
}

const ProfileKey* FindKey(const Profile& profile, const char* application, const char* key) {
  for (const ProfileApplication& candidate : profile.applications) {
    if (!EqualsIgnoringCase(candidate.name, application)) continue;
    for (const ProfileKey& entry : candidate.keys) {
      if (EqualsIgnoringCase(entry.name, key)) return &entry;
    }
    return nullptr;
  }
  return nullptr;
}

uint32_t ListApplications(const Profile& profile, char* buffer, size_t size) {
  size_t used = 0;
  for (const ProfileApplication& application : profile.applications) {
    size_t length = application.name.size() + 1;
    // The >= keeps one byte for the closing zero. With size 8, "Abc" takes 4 bytes, then "Xyz"
    // stops the loop because 4 + 4 >= 8, and 4 is returned.
    if (used + length >= size) break;
    std::memcpy(buffer + used, application.name.c_str(), length);
    used += length;
  }
  buffer[used] = '\0';
  return static_cast<uint32_t>(used);
}

bool ReadWholeFile(HostHandle handle, std::string* text, uint32_t* code) {
  char chunk[4096];
  for (;;) {
    uint32_t done = 0;
    *code = HostRead(handle, chunk, sizeof chunk, &done);
    text->append(chunk, done);
    if (*code != kHostOk) return false;
    // A short read counts as the end of the file; a file of exactly 4096 bytes takes a second read
    // that brings nothing.
    if (done < sizeof chunk) return true;
  }
}

}  // namespace

void ProfileParse(const char* text, size_t length, Profile* profile) {
  *profile = Profile();
  ProfileApplication* current = nullptr;
  std::string_view rest(text, length);
  while (!rest.empty()) {
    size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    // A last line without a line feed takes all of rest: npos + 1 would wrap to 0, remove nothing
    // and loop forever.
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    // Names and values are zero-terminated strings: a line holding a zero
    // byte cannot be represented, so it is passed over.
    if (line.find('\0') != std::string_view::npos) continue;
    line = TrimBlanks(line);
    if (line.empty() || line.front() == ';') continue;
    if (line.front() == '[') {
      current = ParseSectionHeader(line, profile);
    } else {
      ParseKeyLine(line, current);
    }
  }
}

uint32_t HostProfileServiceStart() {
  ++profileServiceUsers;
  return kHostOk;
}

void HostProfileServiceEnd() {
  // A surplus call must not make the count negative, since HostProfileOpen refuses only at exactly
  // 0.
  if (profileServiceUsers > 0) --profileServiceUsers;
}

uint32_t HostProfileOpen(const char* path, Profile** profile) {
  *profile = nullptr;
  if (profileServiceUsers == 0) return kHostInvalidFunction;
  HostHandle handle = kNoHandle;
  uint32_t code = HostOpen(path, HostOpenAction::kOpenExisting, HostAccess::kReadOnly, &handle);
  if (code != kHostOk) return code;
  std::string text;
  bool complete = ReadWholeFile(handle, &text, &code);
  HostClose(handle);
  if (!complete) return code;
  *profile = new Profile;
  ProfileParse(text.data(), text.size(), *profile);
  return kHostOk;
}

void HostProfileClose(Profile* profile) { delete profile; }

uint32_t HostProfileQueryString(const Profile* profile, const char* application, const char* key,
                                char* buffer, size_t size) {
  if (size == 0) return 0;
  if (application == nullptr) return ListApplications(*profile, buffer, size);
  buffer[0] = '\0';
  const ProfileKey* entry = key != nullptr ? FindKey(*profile, application, key) : nullptr;
  if (entry == nullptr) return 0;
  // size is at least 1 here, so size - 1 cannot wrap. A 10-byte value in a 4-byte buffer is cut to
  // 3 bytes and a zero, and 3 is returned.
  size_t length = std::min(entry->value.size(), size - 1);
  std::memcpy(buffer, entry->value.data(), length);
  buffer[length] = '\0';
  return static_cast<uint32_t>(length);
}
