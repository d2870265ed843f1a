// Host paths as the platform layer's operations use them: their parts, the
// codes a missing one gives, and the mode a new file of a name gets.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// The last component of a host path, and the directory that holds it.
std::string NameOf(const std::string& hostPath);
std::string ParentOf(const std::string& hostPath);
// Whether hostPath is a directory (remembered once found, host/dir_cache.h).
bool IsDirectory(const std::string& hostPath);
bool IsRegularFile(const std::string& hostPath);
// The host code of errno value err for hostPath: a missing name is "file
// not found" when its directory exists, else "path not found".
uint32_t CodeForPath(int err, const std::string& hostPath);
// text into the caller's buffer, zero-terminated; kHostBufferOverflow (the
// buffer empty) when it does not fit.
uint32_t CopyOut(const std::string& text, char* buffer, size_t size);

// On Tavix the extension is what makes a program: .exe, .com and .cmd, in
// any case.
bool HasProgramExtension(std::string_view name);
// The mode a new file of that name is made with, before the umask: a
// program's gets the execute bits.
mode_t NewFileMode(std::string_view hostPath);
