// Writing archives: the signature, member records and the end record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "codec/encoder.h"

struct MemberRecord {
  uint8_t kind = 'A';
  std::string name;  // no directory part
  std::string path;  // relative, backslashes, ends with a backslash; may be empty
  uint16_t date = 0;
  uint16_t time = 0;
  uint32_t originalSize = 0;
  uint32_t attributes = 0;
  uint16_t checksum = 0;
  std::vector<uint8_t> data;  // the stored bytes: as is ('A') or the stream ('T')
};

// A member for data: compressed ('T') when the stream is smaller, else stored;
// storeOnly: always stored, without trying the codec.  The checksum is
// computed here.  With arriving, the bytes are still being read: they are
// used as they come, and when reading fails the member is of no use.
MemberRecord MakeMember(const std::string& name, const std::string& path, const uint8_t* bytes,
                        size_t size, uint16_t date, uint16_t time, uint32_t attributes,
                        bool storeOnly = false, const ArrivingInput* arriving = nullptr);

void AppendSignature(std::vector<uint8_t>* out);
// The record mark, fixed header, name and path: all of the record but its
// data.
void AppendMemberHeader(const MemberRecord& member, std::vector<uint8_t>* out);
// The whole record: its header, then the data.
void AppendMember(const MemberRecord& member, std::vector<uint8_t>* out);
void AppendEndRecord(std::vector<uint8_t>* out);
