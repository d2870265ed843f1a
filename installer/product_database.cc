/*
 * Looks up where a product is installed in a profile on the boot drive. SearchProductDatabase
 * opens the profile and passes one named application, or the listed ones in turn, to
 * MatchProductApplication, which compares name and version and reads the directory. The result
 * travels through destination: whether it is empty at the end decides the return value.
 */
#include "installer/product_database.h"

#include <cstring>

#include "host/host.h"
#include "installer/install_state.h"
#include "installer/path_utils.h"
#include "installer/versions.h"

bool MatchProductApplication(const Profile* profile, const char* application,
                             const char* productName, const char* productVersion,
                             const char* minimumVersion, char* destination, size_t size) {
  // One byte more than a product name holds, so a longer name never equals one.
  char name[sizeof(InstallState::productName) + 1];
  if (HostProfileQueryString(profile, application, "ApplicationName", name, sizeof name) == 0 ||
      std::strcmp(name, productName) != 0) {
    return false;
  }
  char version[10];
  HostProfileQueryString(profile, application, "Version", version, sizeof version);
  if (!VersionMatches(version, minimumVersion, productVersion)) return false;
  // A matching product without a FilePath counts as not found, so a search over the list goes on
  // to the next application.
  return HostProfileQueryString(profile, application, "FilePath", destination, size) > 0;
}

bool SearchProductDatabase(const char* application, const char* productName,
                           const char* productVersion, const char* minimumVersion,
                           char* destination, size_t size) {
  uint32_t bootDrive;
  if (HostQueryBootDrive(&bootDrive) != kHostOk) return false;
  char path[32];
  // Boot drive 3 gives the letter 'C'.
  FormatText(path, sizeof path, "%c:\\TAVIX\\SYSTEM\\RUDIR.INI",
             static_cast<char>('A' + bootDrive - 1));
  if (HostProfileServiceStart() != kHostOk) return false;
  Profile* profile = nullptr;
  if (HostProfileOpen(path, &profile) != kHostOk) {
    // The service was started above, so this return has to end it as well.
    HostProfileServiceEnd();
    return false;
  }
  // Emptied before matching, because the final test reads destination even when nothing matched.
  // size must be at least 1.
  std::memset(destination, 0, size);
  auto match = [&](const char* name) {
    return MatchProductApplication(profile, name, productName, productVersion, minimumVersion,
                                   destination, size);
  };
  if (application[0] != '\0') {
    // The result can be ignored here, as the return value is taken from destination.
    match(application);
  } else {
    char names[10000];
    const size_t length = HostProfileQueryString(profile, nullptr, nullptr, names, sizeof names);
    // The names follow one another, each with its own terminator, and an empty one ends the list:
    // in "AB\0CD\0\0" the positions are 0 and 3, and the loop stops at 6.
    for (size_t at = 0; at < length && names[at] != '\0'; at += std::strlen(names + at) + 1) {
      if (match(names + at)) break;
    }
  }
  HostProfileClose(profile);
  HostProfileServiceEnd();
  return destination[0] != '\0';
}
