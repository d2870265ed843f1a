/*
 * Translates between Tavix paths and host paths by text alone, with AppendComponents as the shared
 * core that builds a '/'-separated relative part one component at a time. ParseDriveMap fills the
 * DriveMap first; ResolveTavixPath then yields a drive and a relative part, which JoinHostPath can
 * attach to that drive's root. TavixPathOfHostPath goes the other way through FindDriveOfHostPath
 * and TavixPathOf. Drive numbers start at 1 while the arrays start at 0, so lookups subtract one
 * and results add one.
 */
#include "host/drive_map.h"

#include <cstring>

#include "host/host.h"

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

int DriveIndexOfLetter(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a';
  return -1;
}

// Appends one component to a relative part, applying "." and "..".
void AppendComponent(std::string* relative, const char* name, size_t length) {
  if (length == 0 || (length == 1 && name[0] == '.')) return;
  if (length == 2 && name[0] == '.' && name[1] == '.') {
    // The last component goes together with its slash: "a/b" becomes "a", "a" becomes empty, and
    // an empty part stays empty, which is how climbing stops at the root.
    size_t slash = relative->rfind('/');
    relative->erase(slash == std::string::npos ? 0 : slash);
    return;
  }
  if (!relative->empty()) relative->push_back('/');
  relative->append(name, length);
}

// Applies every component of text (separated by '\' or '/', or by '/' only).
void AppendComponents(std::string* relative, const char* text, bool backslashSeparates) {
  while (*text != '\0') {
    const char* end = text;
    while (*end != '\0' && *end != '/' && !(backslashSeparates && *end == '\\')) ++end;
    AppendComponent(relative, text, static_cast<size_t>(end - text));
    // Steps over a separator but not over the terminator, or the loop would run past the text.
    text = *end == '\0' ? end : end + 1;
  }
}

}  // namespace

void ParseDriveMap(const char* mapText, DriveMap* map, std::string* rejected) {
  if (rejected != nullptr) rejected->clear();
  for (uint32_t i = 0; i < kDriveCount; ++i) {
    map->roots[i].clear();
    map->currentDirs[i].clear();
  }
  map->currentDrive = 0;
  if (mapText == nullptr || *mapText == '\0') mapText = "C=/";
  while (*mapText != '\0') {
    const char* end = std::strchr(mapText, ';');
    if (end == nullptr) end = mapText + std::strlen(mapText);
    std::string entry(mapText, static_cast<size_t>(end - mapText));
    int index = entry.size() >= 3 ? DriveIndexOfLetter(entry[0]) : -1;
    if (index >= 0 && entry[1] == '=' && entry[2] == '/') {
      // substr(2) keeps the slash, so "D=/mnt//data/" stores "/mnt/data", the form that the prefix
      // test in FindDriveOfHostPath relies on.
      map->roots[index] = NormalizeHostPath(entry.substr(2));
    } else if (!entry.empty() && rejected != nullptr) {
      if (!rejected->empty()) rejected->push_back(';');
      *rejected += entry;
    }
    mapText = *end == '\0' ? end : end + 1;
  }
}

std::string NormalizeHostPath(const std::string& path) {
  std::string relative;
  AppendComponents(&relative, path.c_str(), false);
  return "/" + relative;
}

bool FindDriveOfHostPath(const DriveMap& map, const std::string& hostPath, uint32_t* drive,
                         std::string* relative) {
  size_t bestLength = 0;
  int best = -1;
  for (uint32_t i = 0; i < kDriveCount; ++i) {
    const std::string& root = map.roots[i];
    if (root.empty() || (best >= 0 && root.size() <= bestLength)) continue;
    if (hostPath.compare(0, root.size(), root) != 0) continue;
    // A root "/srv" must not claim "/srvx", so the path has to end after the prefix or go on with
    // '/'. The root "/" is itself that slash and matches every absolute path.
    bool boundary =
        root.size() == 1 || hostPath.size() == root.size() || hostPath[root.size()] == '/';
    if (!boundary) continue;
    best = static_cast<int>(i);
    bestLength = root.size();
  }
  if (best < 0) return false;
  *drive = static_cast<uint32_t>(best) + 1;
  size_t skip = bestLength == 1 ? 1 : bestLength + 1;
  *relative = hostPath.size() > skip ? hostPath.substr(skip) : std::string();
  return true;
}

uint32_t ResolveTavixPath(const DriveMap& map, const char* tavixPath, uint32_t* drive,
                          std::string* relative) {
  const char* rest = tavixPath;
  uint32_t named = map.currentDrive;
  int index = DriveIndexOfLetter(tavixPath[0]);
  if (index >= 0 && tavixPath[1] == ':') {
    named = static_cast<uint32_t>(index) + 1;
    rest += 2;
  } else if (named == 0) {
    // Leaving here also keeps named - 1 below from wrapping round when no drive is current.
    return kHostPathNotFound;
  }
  if (map.roots[named - 1].empty()) return kHostInvalidDrive;
  // A leading separator starts at the drive's root, anything else at that drive's own current
  // directory: with "x/y" current on D, "D:..\z" gives "x/z".
  std::string result = IsSeparator(*rest) ? std::string() : map.currentDirs[named - 1];
  AppendComponents(&result, rest, true);
  *drive = named;
  *relative = result;
  return kHostOk;
}

std::string JoinHostPath(const std::string& root, const std::string& relative) {
  if (relative.empty()) return root;
  if (!root.empty() && root.back() == '/') return root + relative;
  return root + "/" + relative;
}

std::string TavixPathOf(uint32_t drive, const std::string& relative) {
  std::string result;
  result.push_back(static_cast<char>('A' + drive - 1));
  result += ":\\";
  for (char c : relative) result.push_back(c == '/' ? '\\' : c);
  return result;
}

bool TavixPathOfHostPath(const DriveMap& map, const std::string& hostPath, std::string* tavixPath) {
  if (hostPath.empty() || hostPath[0] != '/') return false;
  uint32_t drive = 0;
  std::string relative;
  // Drives are matched by plain text, so ".." has to be resolved first; otherwise "/srv/../etc"
  // would count as lying below "/srv".
  if (!FindDriveOfHostPath(map, NormalizeHostPath(hostPath), &drive, &relative)) return false;
  *tavixPath = TavixPathOf(drive, relative);
  return true;
}
