// What the platform layer remembers of directories during a run, so that path
// lookups read the disk less: the directories it has found or made, and the
// names a directory held when it was last read, for lookups that ignore case.
//
// A kept listing is used only while the directory's stamp (device, inode,
// change and modification times) is the one it was read at or last brought up
// to date at; changes the layer itself makes are applied to it.  Directories
// found or made are trusted until ForgetDirectories: the layer never removes
// or renames a directory itself, and forgets them when it has run a program.
// Host paths throughout.
#pragma once

#include <sys/stat.h>

#include <string>
#include <string_view>

// Whether hostPath was found to be a directory, or made, in this run.
bool IsKnownDirectory(const std::string& hostPath);
void RememberDirectory(const std::string& hostPath);
// Forgets every directory found or made and every kept listing (another
// program may have changed them).
void ForgetDirectories();

// Replaces *name by the entry of directory (whose status is status) that
// equals it ignoring the case of ASCII letters, the first in byte order when
// several do.  false when none does or the directory cannot be read.
bool FindEntryIgnoringCase(const std::string& directory, const struct stat& status,
                           std::string* name);

// When a listing of directory is kept and still current: true, with *name
// replaced as a lookup would replace it (the exact name when present, else
// the first entry equal ignoring case; unchanged when neither is there) and
// *present telling whether either is.  false, without reading the
// directory, otherwise.
bool MatchInKeptListing(const std::string& directory, std::string* name, bool* present);

// A durable commit changed directory: SyncChangedDirectories forces it to
// disk.  The file renamed into it is on disk already, and so is the one it
// replaced until then, so a crash in between loses neither; it may only show
// the old file again.
void NoteDirectoryToSync(const std::string& directory);
// Forces every noted directory to disk, once, at the end of the process.
void SyncChangedDirectories();

// The layer removed the entry removed and added the entry added (either may
// be empty) in directory: a kept listing of it follows.
void NoteDirectoryChange(const std::string& directory, std::string_view removed,
                         std::string_view added);
