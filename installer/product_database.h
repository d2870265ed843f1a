// The product database profile: the directories in which products are
// installed, by application.
#pragma once

#include <cstddef>

#include "common/profile.h"

// Reads <bootdrive>:\TAVIX\SYSTEM\RUDIR.INI; an empty application name tries
// every application in the profile's order, the first match counting.  The
// FilePath of the match goes to destination (emptied first).  true when
// destination is non-empty afterwards.
bool SearchProductDatabase(const char* application, const char* productName,
                           const char* productVersion, const char* minimumVersion,
                           char* destination, size_t size);
// Tests one application of the open profile and on a match reads its
// FilePath into destination.  true when the application counts as found.
bool MatchProductApplication(const Profile* profile, const char* application,
                             const char* productName, const char* productVersion,
                             const char* minimumVersion, char* destination, size_t size);
