// Product level files, as the level-listing command finds and lists them.
//
// A level file is a text file named *.lvl (any case) whose first line is the
// product name and whose second line is "Version <v>"; further lines are free
// text.  The listing gives one record per level file: its full Tavix path,
// the product name line, the version line, the further lines, an empty line.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// The longest lines a listing record may carry, as its reader takes them.
constexpr size_t kLevelPathMax = 260;
constexpr size_t kLevelNameMax = 255;
constexpr size_t kLevelVersionLineMax = 1023;
// A bigger file is not a level file and is not read.
constexpr size_t kLevelFileMaxSize = 1 << 20;

struct LevelFile {
  std::string path;  // full Tavix path
  std::string text;  // the file's contents
};

// The non-empty entries of a ';'-separated list of Tavix paths, in order.
std::vector<std::string> SplitSearchList(const char* list);

// Every file named *.lvl (any case) in the directory trees below roots
// (Tavix paths), or, when roots is empty, below every mapped drive's root
// without crossing into another file system; in byte order of the Tavix
// paths, each path once.  What cannot be read is passed over: roots that are
// no directories, unreadable directories and files, files over
// kLevelFileMaxSize, files outside every drive.  Symbolic links to
// directories are not followed.  A file counts only from a safe place: neither
// it nor any directory above it, up to the root of the drive that holds it,
// may be written by users other than its owner and root (no group or world
// write bit, so a sticky directory such as /tmp is not safe either); for a
// link, the same holds where it leads.  The Tavix paths of the files passed
// over for their place go to *passedOver, in byte order.
void FindLevelFiles(const std::vector<std::string>& roots, std::vector<LevelFile>* files,
                    std::vector<std::string>* passedOver);

// The listing record of one file: false when it is not a level file (first
// line empty or white space, second line not "Version" followed by blanks and
// a version, a zero byte in the text, a control character in the path, which
// the listing could not show as it is) or when its
// path, name or version line is longer than its reader takes.  Further lines
// made only of white space are left out, since an empty line ends a record.
// Lines end with a line feed; a carriage return before it is dropped.
bool FormatLevelRecord(const LevelFile& file, std::string* record);
