#include "tools/archive_writer.h"

#include "common/archive_format.h"
#include "common/crc16.h"
#include "tools/encoder.h"

MemberRecord MakeMember(const std::string& name, const std::string& path, const uint8_t* bytes,
                        size_t size, uint16_t date, uint16_t time, uint32_t attributes,
                        bool storeOnly) {
  MemberRecord member;
  member.name = name;
  member.path = path;
  member.date = date;
  member.time = time;
  member.attributes = attributes;
  member.originalSize = static_cast<uint32_t>(size);
  member.checksum = UpdateChecksum(0, bytes, size);
  if (!storeOnly) {
    std::vector<uint8_t> stream = EncodeMember(bytes, size);
    if (stream.size() < size) {
      member.kind = kKindCompressed;
      member.data = std::move(stream);
      return member;
    }
  }
  member.kind = kKindStored;
  member.data.assign(bytes, bytes + size);
  return member;
}

void AppendSignature(std::vector<uint8_t>* out) {
  out->insert(out->end(), kArchiveSignature, kArchiveSignature + kSignatureSize);
}

void AppendMemberHeader(const MemberRecord& member, std::vector<uint8_t>* out) {
  uint8_t fixed[kRecordMarkSize + kFixedHeaderSize];
  fixed[0] = kRecordMarker;
  fixed[1] = member.kind;
  uint8_t* h = fixed + kRecordMarkSize;
  EncodeUint16(h + kOffNameLength, static_cast<uint16_t>(member.name.size()));
  EncodeUint16(h + kOffPathLength, static_cast<uint16_t>(member.path.size()));
  EncodeUint16(h + kOffDate, member.date);
  EncodeUint16(h + kOffTime, member.time);
  EncodeUint32(h + kOffOriginalSize, member.originalSize);
  EncodeUint32(h + kOffStoredSize, static_cast<uint32_t>(member.data.size()));
  EncodeUint32(h + kOffAttributes, member.attributes);
  EncodeUint16(h + kOffChecksum, member.checksum);
  out->insert(out->end(), fixed, fixed + sizeof fixed);
  out->insert(out->end(), member.name.begin(), member.name.end());
  out->push_back(0);
  if (!member.path.empty()) {
    out->insert(out->end(), member.path.begin(), member.path.end());
    out->push_back(0);
  }
}

void AppendMember(const MemberRecord& member, std::vector<uint8_t>* out) {
  AppendMemberHeader(member, out);
  out->insert(out->end(), member.data.begin(), member.data.end());
}

void AppendEndRecord(std::vector<uint8_t>* out) {
  out->push_back(kRecordMarker);
  out->push_back(kKindEnd);
}
