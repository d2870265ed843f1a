// Building archives and packages in memory for tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/archive_writer.h"

struct TestMember {
  std::string name;
  std::string content;
  std::string path;        // stored path, e.g. "bin\\"
  char kind = 0;           // 0: as the archiver chooses; 'A', 'T' or 'P' to force
  uint16_t date = 0x2AF2;  // 18 July 2001
  uint16_t time = 0x6000;  // 12:00:00
  uint32_t attributes = 0x20;
};

// The signature, the members and the end record.
std::vector<uint8_t> BuildArchive(const std::vector<TestMember>& members);
// A program file: the image padded to the archive offset, then the archive.
std::vector<uint8_t> BuildPackage(const std::string& imagePath,
                                  const std::vector<uint8_t>& archive);
