// The product database profile service: a text INI file read by the
// project's own small reader.  The format is written down in docs/profile.md.
//
// A profile holds applications ("[Name]" lines) and their keys ("Key=Value"
// lines).  Application and key names are compared without regard to the case
// of ASCII letters; values are returned as written, blanks around them
// trimmed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct ProfileKey {
  std::string name;
  std::string value;
};

struct ProfileApplication {
  std::string name;
  std::vector<ProfileKey> keys;  // file order; the first of a name counts
};

struct Profile {
  std::vector<ProfileApplication> applications;  // file order, each name once
};

// Reads profile text into *profile (replacing what it held).  Every text is
// accepted: lines that are neither a section header nor a key line, and key
// lines outside any application, are passed over.  Sections of one name are
// merged into the first.
void ProfileParse(const char* text, size_t length, Profile* profile);

// Begins the use of profiles; Open fails until it is called.  Calls nest:
// each start is ended by one HostProfileServiceEnd.
uint32_t HostProfileServiceStart();
void HostProfileServiceEnd();

// Reads the profile file at a Tavix path into a new profile.  Fails with the
// host code of the open or read (kHostFileNotFound when absent), or
// kHostInvalidFunction when the service was not started; *profile is then
// nullptr.
uint32_t HostProfileOpen(const char* path, Profile** profile);
// Releases a profile from HostProfileOpen (nullptr is allowed).
void HostProfileClose(Profile* profile);

// Copies the value of key in application into buffer, cut to size - 1 bytes
// and zero-terminated, and returns the number of bytes copied before the
// zero; 0 when the key is absent (buffer then holds the empty string).
// Without an application (nullptr; key is not used) it yields the names of
// all applications in file order, each ended by a zero byte, as many whole
// names as fit while one byte stays free for the zero byte that ends the
// list, and returns the bytes of the names with their zero bytes.  With an
// application and no key it yields nothing and returns 0.  Never writes past
// size bytes; with size 0 it writes nothing and returns 0.
uint32_t HostProfileQueryString(const Profile* profile, const char* application, const char* key,
                                char* buffer, size_t size);
