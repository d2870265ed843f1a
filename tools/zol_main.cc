// The archiver: writes an archive of the files named on the command line or
// in a list file.
//
//   zol [-q] [-Q] [-0] [-p] [-P] [-@ LIST] ARCHIVE.zol [FILE|DIR ...]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/archive_format.h"
#include "common/file_tree.h"
#include "common/long_options.h"
#include "host/host.h"
#include "tools/archive_writer.h"
#include "tools/worker_pool.h"

namespace {

enum ExitCode { kExitOk = 0, kExitSomeFilesFailed = 1, kExitUsage = 2, kExitArchiveFailed = 3 };

constexpr char kUsage[] =
    "Usage: zol [-q] [-Q] [-0] [-p] [-P] [-@ LIST] ARCHIVE.zol [FILE|DIR ...]\n"
    "  -q, -Q     quiet: only errors are printed\n"
    "  -0         store only: never compress\n"
    "  -p         store each file's directory as given (relative paths); the files\n"
    "             below a DIR relative to its parent\n"
    "  -P         store each file's full path without its drive\n"
    "  -@ LIST    also add the files (or directories) named in LIST, one per line\n"
    "  --         ends the options\n"
    "  --help     this text\n"
    "  --version  the version\n"
    "A DIR adds every file below it, in byte order of the names.\n";

enum class PathMode { kNone, kAsGiven, kFull };

// Not looked at yet (FileName::looked).
constexpr uint32_t kNotLooked = UINT32_MAX;

// One file to add: its name as given, and for a file found below a
// directory argument its path from that directory's parent, whose directory
// -p stores (empty for any other file: -p stores the directory of the name
// itself, and a backup list of many files would otherwise hold each name
// twice).  looked: what looking at the name for directories found, kHostOk
// or the code that keeps the file out, so that the file is not looked at
// twice; kNotLooked for a file found below a directory.
struct FileName {
  std::string given;
  std::string fromParent;
  uint32_t looked = kNotLooked;

  const std::string& AsGiven() const { return fromParent.empty() ? given : fromParent; }
};

struct Settings {
  bool quiet = false;
  bool storeOnly = false;
  PathMode pathMode = PathMode::kNone;
  const char* listFile = nullptr;
  const char* archive = nullptr;
  std::vector<FileName> files;
};

// Ends the run; a failure outside every drive says that this is why relative
// names could not be found.
[[noreturn]] void EndRun(int code) {
  std::string outside = code != kExitOk ? HostOutsideDrivesMessage() : "";
  if (!outside.empty()) HostPrintError("zol: %s\n", outside.c_str());
  HostExit(code);
}

// Answers --help and --version, and refuses any other long option.
void AnswerLongOption(int argc, char** argv) {
  const char* word = nullptr;
  const LongOption option = FindLongOption(argc, argv, 1, "@", &word);
  AnswerToolLongOption(option, word, "zol", kUsage);
}

bool ParseOptions(int argc, char** argv, Settings* settings) {
  int i = 1;
  for (; i < argc && argv[i][0] == '-' && argv[i][1] != '\0'; ++i) {
    if (std::strcmp(argv[i], "--") == 0) {
      ++i;
      break;
    }
    for (const char* p = argv[i] + 1; *p != '\0'; ++p) {
      switch (*p) {
        case 'q':
        case 'Q':
          settings->quiet = true;
          break;
        case '0':
          settings->storeOnly = true;
          break;
        case 'p':
          if (settings->pathMode == PathMode::kNone) settings->pathMode = PathMode::kAsGiven;
          break;
        case 'P':
          settings->pathMode = PathMode::kFull;
          break;
        case '@':
          if (p[1] != '\0') {
            settings->listFile = p + 1;
          } else if (i + 1 < argc) {
            settings->listFile = argv[++i];
          } else {
            return false;
          }
          p += std::strlen(p) - 1;
          break;
        default:
          return false;
      }
    }
  }
  if (i >= argc) return false;
  settings->archive = argv[i++];
  for (; i < argc; ++i) settings->files.push_back({argv[i], ""});
  return true;
}

// Reads the list file: one name per line, blanks around it ignored, empty
// lines passed over.  A list read only in part is refused: an archive of
// part of it (a backup short of files) would look complete.
bool ReadListFile(const char* path, std::vector<FileName>* files) {
  HostHandle handle;
  uint32_t rc = HostOpen(path, HostOpenAction::kOpenExisting, HostAccess::kReadOnly, &handle);
  if (rc != kHostOk) {
    HostPrintError("zol: cannot open list file %s (rc=%u: %s)\n", path, rc, HostCodeText(rc));
    return false;
  }
  std::string text;
  char chunk[65536];
  uint32_t got = 0;
  while ((rc = HostRead(handle, chunk, sizeof chunk, &got)) == kHostOk && got > 0) {
    text.append(chunk, got);
  }
  HostClose(handle);
  if (rc != kHostOk) {
    HostPrintError("zol: cannot read list file %s (rc=%u: %s)\n", path, rc, HostCodeText(rc));
    return false;
  }
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    size_t first = line.find_first_not_of(" \t\r");
    size_t last = line.find_last_not_of(" \t\r");
    if (first == std::string::npos) continue;
    std::string name = line.substr(first, last - first + 1);
    files->push_back({std::move(name), ""});
  }
  return true;
}

// The stored path of a file: its directory in Tavix form, without drive and
// leading backslashes, ending with a backslash; empty for none.
bool StoredPath(const std::string& given, const std::string& fullPath, PathMode mode,
                std::string* stored) {
  stored->clear();
  if (mode == PathMode::kNone) return true;
  std::string text = mode == PathMode::kFull ? fullPath : given;
  for (char& c : text) {
    if (c == '/') c = '\\';
  }
  if (text.size() >= 2 && text[1] == ':') text.erase(0, 2);
  size_t slash = text.rfind('\\');
  if (slash == std::string::npos) return true;
  text.erase(slash + 1);
  size_t first = text.find_first_not_of('\\');
  if (first == std::string::npos) return true;
  text.erase(0, first);
  // A path that climbs could not be restored below its destination.
  std::string segment;
  for (char c : text) {
    if (c != '\\') {
      segment += c;
      continue;
    }
    if (segment == "..") return false;
    segment.clear();
  }
  *stored = text;
  return true;
}

struct FreeBytes {
  void operator()(uint8_t* bytes) const { std::free(bytes); }
};
using FileBytes = std::unique_ptr<uint8_t[], FreeBytes>;

// A file at least this large is encoded while it is read, a piece at a time.
constexpr uint32_t kReadWhileEncoding = 4 << 20;
constexpr uint32_t kArrivingPiece = 2 << 20;

// Reads a file's size bytes, telling arriving (when given) of each piece as
// it comes; a file that cannot be read is reported.
bool ReadBytes(const std::string& given, HostHandle handle, uint8_t* bytes, uint32_t size,
               ArrivingInput* arriving) {
  uint32_t piece = arriving != nullptr ? kArrivingPiece : size;
  for (uint32_t at = 0; at < size;) {
    uint32_t want = std::min(piece, size - at);
    uint32_t got = 0;
    if (HostRead(handle, bytes + at, want, &got) != kHostOk || got != want) {
      if (arriving != nullptr) arriving->Fail();
      HostPrintError("zol: cannot add %s\n", given.c_str());
      return false;
    }
    at += got;
    if (arriving != nullptr) arriving->Arrive(at);
  }
  return true;
}

bool WriteBytes(HostHandle handle, const uint8_t* bytes, size_t size) {
  uint32_t done = 0;
  return HostWrite(handle, bytes, static_cast<uint32_t>(size), &done) == kHostOk && done == size;
}

// The archive as it is written: records gathered into writes of about
// kOutputPiece bytes (a write per record cost more than the copy), data at
// least as large written as it is.
constexpr size_t kOutputPiece = 256 << 10;

struct ArchiveOutput {
  HostHandle handle;
  std::vector<uint8_t> pending;
};

// Each piece is on its way to disk while the next ones are made: the commit's
// forcing of the archive then waits for little more than the last.
bool Flush(ArchiveOutput* out) {
  const bool written = WriteBytes(out->handle, out->pending.data(), out->pending.size());
  out->pending.clear();
  if (written) HostStartWriteback(out->handle);
  return written;
}

bool Put(ArchiveOutput* out, const std::vector<uint8_t>& bytes) {
  if (out->pending.size() + bytes.size() > kOutputPiece && !Flush(out)) return false;
  if (bytes.size() >= kOutputPiece) return WriteBytes(out->handle, bytes.data(), bytes.size());
  out->pending.insert(out->pending.end(), bytes.begin(), bytes.end());
  return true;
}

// One file on its way into the archive.
struct Entry {
  std::string given;
  bool readable = false;
  std::string name;
  std::string path;
  HostFileInfo info;
  // info.fileSize of them; memory left uninitialised for the read to fill
  // (clearing a large file's worth first would cost as much as reading it),
  // on huge pages for a large file (the faults of a 64 MiB file on small
  // ones took as long as reading it).
  FileBytes bytes;
  MemberRecord member;
};

// Whether a file may be added, by what its status tells: kHostOk, or the
// code that keeps it out (a directory, a size beyond 32 bits).
uint32_t AddableCode(uint32_t statusCode, const HostPathStatus& status) {
  if (statusCode != kHostOk) return statusCode;
  if (status.isDirectory) return kHostAccessDenied;
  if (status.size > UINT32_MAX) return kHostInvalidParameter;
  return kHostOk;
}

// Looks at a file named given: AddableCode of its status.
uint32_t LookAt(const std::string& given) {
  HostPathStatus status;
  return AddableCode(HostQueryPathStatus(given.c_str(), &status), status);
}

// Opens one file and takes what the archive records of it, with room for
// its bytes, which are read through the handle left open; one that cannot
// be added is reported and left out (not readable, no handle).
Entry OpenEntry(const Settings& settings, const FileName& file, HostHandle* handle) {
  const std::string& given = file.given;
  Entry entry;
  entry.given = given;
  std::string hostPath;
  std::string fullPath;
  uint32_t rc = HostTranslatePath(given.c_str(), &hostPath);
  if (rc == kHostOk && !HostPathToTavix(hostPath, &fullPath)) rc = kHostPathNotFound;
  if (rc == kHostOk) rc = file.looked != kNotLooked ? file.looked : LookAt(given);
  if (rc == kHostOk)
    rc = HostOpen(given.c_str(), HostOpenAction::kOpenExisting, HostAccess::kReadOnly, handle);
  if (rc != kHostOk) {
    *handle = kNoHandle;
    HostPrintError("zol: cannot add %s (rc=%u: %s)\n", given.c_str(), rc, HostCodeText(rc));
    return entry;
  }
  const char* cause = nullptr;
  rc = HostQueryFileInfo(*handle, &entry.info);
  if (rc != kHostOk) {
    cause = HostCodeText(rc);
  } else if (!StoredPath(file.AsGiven(), fullPath, settings.pathMode, &entry.path)) {
    cause = "a path that climbs with .. cannot be stored";
  } else if (entry.path.size() > static_cast<size_t>(kMaxPathLength)) {
    cause = "its stored path is longer than 256 characters";
  } else {
    entry.bytes = FileBytes(static_cast<uint8_t*>(HostAllocateLarge(entry.info.fileSize)));
    if (entry.bytes == nullptr) cause = "not enough memory";
  }
  if (cause != nullptr) {
    HostClose(*handle);
    *handle = kNoHandle;
    HostPrintError("zol: cannot add %s (%s)\n", given.c_str(), cause);
    return entry;
  }
  entry.name = fullPath.substr(fullPath.rfind('\\') + 1);
  entry.readable = true;
  return entry;
}

// The costly step, and the only one that needs no host: run on a worker.
Entry MakeEntryMember(Entry entry, bool storeOnly, const ArrivingInput* arriving) {
  if (!entry.readable) return entry;
  entry.member = MakeMember(entry.name, entry.path, entry.bytes.get(), entry.info.fileSize,
                            entry.info.writeDate, entry.info.writeTime,
                            entry.info.attributes & ~kAttrDirectory, storeOnly, arriving);
  entry.bytes.reset();
  return entry;
}

// The record's header, then its data from the member.
bool WriteEntry(const Settings& settings, const Entry& entry, ArchiveOutput* archive,
                uint64_t* written) {
  std::vector<uint8_t> header;
  AppendMemberHeader(entry.member, &header);
  if (!Put(archive, header) || !Put(archive, entry.member.data)) return false;
  *written += header.size() + entry.member.data.size();
  if (!settings.quiet) {
    HostPrint("  adding: %s%s (%s)\n", entry.path.c_str(), entry.name.c_str(),
              entry.member.kind == 'T' ? "compressed" : "stored");
  }
  return true;
}

// Files are read and written in order on this thread, which alone uses the
// host; their members are made on a few worker threads meanwhile, in
// batches of about kBatchBytes of small files (handing each file to a worker
// and back cost more than reading it), twice as many batches as workers and
// at most kWindowBytes of them ahead of the writing.  Larger batches, or more
// ahead, were no faster and held more memory.
constexpr uint64_t kWindowBytes = 64 << 20;
constexpr uint64_t kBatchBytes = 32 << 10;
constexpr size_t kBatchFiles = 64;

// At most 7: more were no faster for many small files (the reading on this
// thread is the limit), and each holds its encoder's tables, about 0.45 MB,
// which the memory of a fix-pack run with its backup counts.
unsigned WorkerThreads() { return std::clamp(std::thread::hardware_concurrency(), 1u, 7u); }

struct Added {
  bool archiveWritten = true;
  size_t failed = 0;
};

// Files on their way, in order: their members are being made; a large
// file, alone in its batch, is read meanwhile.
struct Pending {
  std::future<std::vector<Entry>> entries;
  uint64_t size;
  std::unique_ptr<ArrivingInput> arriving;  // a large file's
};

Added AddFiles(const Settings& settings, ArchiveOutput* archive, uint64_t* written) {
  Added added;
  WorkerPool workers(WorkerThreads());
  if (workers.Threads() == 0) {
    HostPrintError("zol: cannot start a thread to make the members with\n");
    added.archiveWritten = false;
    return added;
  }
  std::deque<Pending> window;
  uint64_t windowBytes = 0;
  const size_t windowBatches = 2 * WorkerThreads();
  auto writeOldest = [&] {
    std::vector<Entry> entries = window.front().entries.get();
    const bool arrived = window.front().arriving == nullptr || !window.front().arriving->Failed();
    windowBytes -= window.front().size;
    window.pop_front();
    for (const Entry& entry : entries) {
      bool read = entry.readable && arrived;
      if (!read) {
        ++added.failed;
      } else if (added.archiveWritten) {
        added.archiveWritten = WriteEntry(settings, entry, archive, written);
      }
    }
  };
  std::vector<Entry> batch;
  uint64_t batchBytes = 0;
  auto send = [&](std::unique_ptr<ArrivingInput> arriving) {
    std::packaged_task<std::vector<Entry>()> make([entries = std::move(batch),
                                                   storeOnly = settings.storeOnly,
                                                   arrivingInput = arriving.get()]() mutable {
      for (Entry& entry : entries) {
        entry = MakeEntryMember(std::move(entry), storeOnly, arrivingInput);
      }
      return std::move(entries);
    });
    window.push_back({make.get_future(), batchBytes, std::move(arriving)});
    workers.Run(std::packaged_task<void()>(std::move(make)));
    windowBytes += batchBytes;
    batch.clear();
    batchBytes = 0;
  };
  for (size_t i = 0; added.archiveWritten && i < settings.files.size(); ++i) {
    const std::string& given = settings.files[i].given;
    HostHandle handle = kNoHandle;
    Entry entry = OpenEntry(settings, settings.files[i], &handle);
    uint32_t size = entry.readable ? entry.info.fileSize : 0;
    uint8_t* bytes = entry.bytes.get();
    if (size >= kReadWhileEncoding) {
      if (!batch.empty()) send(nullptr);
      batch.push_back(std::move(entry));
      batchBytes = size;
      send(std::make_unique<ArrivingInput>());
      ReadBytes(given, handle, bytes, size, window.back().arriving.get());
    } else {
      if (entry.readable) entry.readable = ReadBytes(given, handle, bytes, size, nullptr);
      batch.push_back(std::move(entry));
      batchBytes += size;
      if (batchBytes >= kBatchBytes || batch.size() >= kBatchFiles) send(nullptr);
    }
    if (handle != kNoHandle) HostClose(handle);
    while (!window.empty() && (window.size() >= windowBatches || windowBytes > kWindowBytes)) {
      writeOldest();
    }
  }
  if (!batch.empty()) send(nullptr);
  while (!window.empty()) writeOldest();
  return added;
}

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// The name of the directory a path names, for the stored paths of the files
// below it; empty for a drive root, "." and "..", whose files are stored
// relative to the directory itself.
std::string DirectoryName(const std::string& path) {
  size_t end = path.size();
  while (end > 0 && IsSeparator(path[end - 1])) --end;
  size_t start = end;
  while (start > 0 && !IsSeparator(path[start - 1]) && path[start - 1] != ':') --start;
  std::string name = path.substr(start, end - start);
  return name == "." || name == ".." ? "" : name;
}

// Whether path names the same file as the archive being replaced: an
// archive made inside a tree it archives never holds its own older copy.
bool IsOldArchive(const std::string& path, const HostPathStatus& archive) {
  HostPathStatus status;
  return HostQueryPathStatus(path.c_str(), &status) == kHostOk && !status.isDirectory &&
         status.fileId == archive.fileId && status.modifiedNs == archive.modifiedNs &&
         status.size == archive.size;
}

// Replaces every directory among the files by the files below it; what a
// tree leaves out is reported and counted in *failed.
std::vector<FileName> ExpandDirectories(std::vector<FileName> files, const char* archive,
                                        size_t* failed) {
  HostPathStatus oldArchive;
  const bool archiveExists =
      HostQueryPathStatus(archive, &oldArchive) == kHostOk && !oldArchive.isDirectory;
  std::vector<FileName> expanded;
  for (FileName& file : files) {
    HostPathStatus status;
    uint32_t statusCode = HostQueryPathStatus(file.given.c_str(), &status);
    if (statusCode != kHostOk || !status.isDirectory) {
      expanded.push_back(
          {std::move(file.given), std::move(file.fromParent), AddableCode(statusCode, status)});
      continue;
    }
    FileTree tree;
    uint32_t rc = ListFileTree(file.given.c_str(), &tree);
    if (rc != kHostOk) {
      HostPrintError("zol: cannot add %s (rc=%u: %s)\n", file.given.c_str(), rc, HostCodeText(rc));
      ++*failed;
      continue;
    }
    std::string prefix = file.given;
    if (!prefix.empty() && !IsSeparator(prefix.back())) prefix += '\\';
    std::string name = DirectoryName(file.given);
    std::string storedPrefix = name.empty() ? "" : name + "\\";
    for (const std::string& below : tree.files) {
      if (archiveExists && IsOldArchive(prefix + below, oldArchive)) continue;
      expanded.push_back({prefix + below, storedPrefix + below});
    }
    for (const std::string& below : tree.leftOut) {
      HostPrintError("zol: cannot add %s%s (not a regular file or readable directory)\n",
                     prefix.c_str(), below.c_str());
      ++*failed;
    }
  }
  return expanded;
}

}  // namespace

int main(int argc, char** argv) {
  HostInit(argc, argv);
  AnswerLongOption(argc, argv);
  Settings settings;
  if (!ParseOptions(argc, argv, &settings)) {
    HostPrintError("%s", kUsage);
    HostExit(kExitUsage);
  }
  if (settings.listFile != nullptr && !ReadListFile(settings.listFile, &settings.files)) {
    EndRun(kExitSomeFilesFailed);
  }
  size_t failed = 0;
  settings.files = ExpandDirectories(std::move(settings.files), settings.archive, &failed);
  HostHandle archive;
  uint32_t rc = HostCreateStaged(settings.archive, &archive);
  if (rc != kHostOk) {
    HostPrintError("zol: cannot create %s (rc=%u: %s)\n", settings.archive, rc, HostCodeText(rc));
    EndRun(kExitArchiveFailed);
  }
  ArchiveOutput output{archive, {}};
  output.pending.reserve(kOutputPiece);
  AppendSignature(&output.pending);
  uint64_t size = output.pending.size();
  Added added = AddFiles(settings, &output, &size);
  bool ok = added.archiveWritten;
  size_t failedFiles = added.failed;
  AppendEndRecord(&output.pending);
  ok = ok && Flush(&output);
  if (!ok) HostDiscardStaged(archive);
  if (!ok || HostCommitStaged(archive) != kHostOk) {
    HostPrintError("zol: cannot write %s\n", settings.archive);
    EndRun(kExitArchiveFailed);
  }
  if (!settings.quiet) {
    HostPrint("zol: %s: %zu files, %llu bytes\n", settings.archive,
              settings.files.size() - failedFiles, static_cast<unsigned long long>(size + 2));
  }
  EndRun(failed + failedFiles > 0 ? kExitSomeFilesFailed : kExitOk);
}
