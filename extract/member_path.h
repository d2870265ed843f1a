// The one gate between archive text and a place on disk.
#pragma once

#include <cstddef>

#include "extract/extractor_state.h"

// Whether the member described by header may become a file on disk.  Its
// name must be a plain file name: not empty, not "." or "..", and without a
// backslash, slash, colon or control character.  When usePath is set its
// stored path must hold no ".." segment (between backslashes or slashes), no
// colon and no control character (which every message would show); a single leading backslash is allowed (the path is then re-rooted
// under the destination).  Otherwise prints one line naming the member and
// returns false; nothing may then be written for it.
bool MemberPathIsSafe(const ArchiveRecordHeader& header, bool usePath);

// Whether the member may be written at destPath, its full destination: a
// symbolic link already standing on the path must not lead outside every
// mapped drive (HostPathStaysOnDrives).  Otherwise prints one line naming the
// member and returns false; nothing may then be written or created for it.
bool MemberDestinationIsSafe(const ArchiveRecordHeader& header, const char* destPath);
