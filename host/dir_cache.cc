#include "host/dir_cache.h"

#include <fcntl.h>
#include <unistd.h>

#include <map>
#include <set>
#include <unordered_set>
#include <vector>

#include "host/ascii_case.h"
#include "host/host.h"

namespace {

// A run that reads more names than this starts its listings afresh, so that
// memory stays bounded on huge trees: about 100 bytes a name, and a fix pack
// of 100,000 members stays within 8 MB in all.
constexpr size_t kMaxKeptNames = 1 << 14;
constexpr size_t kMaxKnownDirectories = 1 << 16;

struct Stamp {
  dev_t device;
  ino_t inode;
  struct timespec changed;
  struct timespec modified;
};

Stamp StampOf(const struct stat& status) {
  return {status.st_dev, status.st_ino, status.st_ctim, status.st_mtim};
}

bool SameTime(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

bool SameStamp(const Stamp& a, const Stamp& b) {
  return a.device == b.device && a.inode == b.inode && SameTime(a.changed, b.changed) &&
         SameTime(a.modified, b.modified);
}

// Each name is kept as its folded form, a zero byte, then the name itself:
// the names that differ only in case sort together, in byte order.
std::string KeyOf(std::string_view name) {
  std::string key;
  key.reserve(name.size() * 2 + 1);
  for (char c : name) key.push_back(AsciiLower(c));
  key.push_back('\0');
  key.append(name);
  return key;
}

struct Listing {
  Stamp stamp;
  std::set<std::string> keys;
};

std::unordered_set<std::string> knownDirectories;
std::map<std::string, Listing> listings;
size_t keptNames = 0;
std::set<std::string> directoriesToSync;

bool ReadListing(const std::string& directory, Listing* listing) {
  std::vector<HostDirectoryEntry> entries;
  if (HostListDirectory(directory, &entries) != kHostOk) return false;
  for (const HostDirectoryEntry& entry : entries) listing->keys.insert(KeyOf(entry.name));
  return true;
}

void DropListing(std::map<std::string, Listing>::iterator found) {
  keptNames -= found->second.keys.size();
  listings.erase(found);
}

// The first kept name equal to name ignoring case.
bool FindInListing(const Listing& listing, std::string* name) {
  std::string folded = KeyOf(*name);
  folded.resize(name->size() + 1);  // the folded form and its zero byte
  auto first = listing.keys.lower_bound(folded);
  if (first == listing.keys.end() || first->compare(0, folded.size(), folded) != 0) return false;
  *name = first->substr(folded.size());
  return true;
}

// The kept listing of directory when it is current, else a fresh one.
const Listing* CurrentListing(const std::string& directory, const struct stat& status) {
  Stamp stamp = StampOf(status);
  auto found = listings.find(directory);
  if (found != listings.end()) {
    if (SameStamp(found->second.stamp, stamp)) return &found->second;
    DropListing(found);
  }
  Listing fresh;
  fresh.stamp = stamp;
  if (!ReadListing(directory, &fresh)) return nullptr;
  if (keptNames + fresh.keys.size() > kMaxKeptNames) {
    listings.clear();
    keptNames = 0;
  }
  keptNames += fresh.keys.size();
  return &(listings[directory] = std::move(fresh));
}

}  // namespace

bool IsKnownDirectory(const std::string& hostPath) { return knownDirectories.count(hostPath) != 0; }

void RememberDirectory(const std::string& hostPath) {
  if (knownDirectories.size() >= kMaxKnownDirectories) knownDirectories.clear();
  knownDirectories.insert(hostPath);
}

void ForgetDirectories() {
  knownDirectories.clear();
  listings.clear();
  keptNames = 0;
}

bool FindEntryIgnoringCase(const std::string& directory, const struct stat& status,
                           std::string* name) {
  const Listing* listing = CurrentListing(directory, status);
  return listing != nullptr && FindInListing(*listing, name);
}

bool MatchInKeptListing(const std::string& directory, std::string* name, bool* present) {
  auto found = listings.find(directory);
  if (found == listings.end()) return false;
  struct stat status;
  if (stat(directory.c_str(), &status) != 0 || !SameStamp(found->second.stamp, StampOf(status))) {
    DropListing(found);
    return false;
  }
  *present = found->second.keys.count(KeyOf(*name)) != 0 || FindInListing(found->second, name);
  return true;
}

void NoteDirectoryToSync(const std::string& directory) { directoriesToSync.insert(directory); }

void SyncChangedDirectories() {
  for (const std::string& directory : directoriesToSync) {
    int fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) continue;
    fsync(fd);
    close(fd);
  }
  directoriesToSync.clear();
}

void NoteDirectoryChange(const std::string& directory, std::string_view removed,
                         std::string_view added) {
  auto found = listings.find(directory);
  if (found == listings.end()) return;
  Listing& listing = found->second;
  struct stat status;
  if (stat(directory.c_str(), &status) != 0 || status.st_dev != listing.stamp.device ||
      status.st_ino != listing.stamp.inode) {
    DropListing(found);
    return;
  }
  if (!removed.empty()) keptNames -= listing.keys.erase(KeyOf(removed));
  if (!added.empty()) keptNames += listing.keys.insert(KeyOf(added)).second ? 1 : 0;
  listing.stamp = StampOf(status);
  // Listings that grew by the layer's own changes count against the bound too.
  if (keptNames > kMaxKeptNames) {
    listings.clear();
    keptNames = 0;
  }
}
