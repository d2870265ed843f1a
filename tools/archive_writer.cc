/*
 * Turns a file's bytes into an archive record held in memory. MakeMember sums and encodes the
 * bytes and keeps either the stream or a plain copy; the Append functions add to the end of the
 * caller's buffer. They keep no state, so the caller sets the order: signature, members, end
 * record.
 */
#include "tools/archive_writer.h"

#include <future>

#include "common/archive_format.h"
#include "codec/crc16.h"
#include "codec/encoder.h"

namespace {

// From 4 MiB (4194304 bytes) a thread is started; one byte less and the sum waits for get().
constexpr size_t kChecksumApart = 4 << 20;

// The checksum of bytes, as they arrive when arriving is given (of no use
// when reading fails: it stops then, before bytes that never came).
uint16_t Checksum(const uint8_t* bytes, size_t size, const ArrivingInput* arriving) {
  if (arriving == nullptr) return UpdateChecksum(0, bytes, size);
  uint16_t crc = 0;
  for (size_t at = 0; at < size;) {
    // Bytes before there have come, so each round adds only the new part to crc: pieces ending at
    // 2 and 4 MiB are summed as 0 to 2, then 2 to 4.
    size_t there = arriving->AvailableBeyond(at, size);
    if (arriving->Failed()) break;
    crc = UpdateChecksum(crc, bytes + at, there - at);
    at = there;
  }
  return crc;
}

}  // namespace

MemberRecord MakeMember(const std::string& name, const std::string& path, const uint8_t* bytes,
                        size_t size, uint16_t date, uint16_t time, uint32_t attributes,
                        bool storeOnly, const ArrivingInput* arriving) {
  MemberRecord member;
  member.name = name;
  member.path = path;
  member.date = date;
  member.time = time;
  member.attributes = attributes;
  member.originalSize = static_cast<uint32_t>(size);
  // A large file's checksum is computed on a thread of its own while the
  // file is encoded; any other's here, when it is asked for.
  std::launch apart =
      !storeOnly && size >= kChecksumApart ? std::launch::async : std::launch::deferred;
  std::future<uint16_t> checksum = std::async(apart, Checksum, bytes, size, arriving);
  std::vector<uint8_t> stream;
  if (!storeOnly) stream = EncodeMember(bytes, size, arriving);
  // Joins the checksum thread, or runs the deferred sum here. Either way the sum has passed over
  // all the bytes or met a failure, so the copy below never takes bytes still to come.
  member.checksum = checksum.get();
  if (arriving != nullptr && arriving->Failed()) return member;
  // A stream of equal size loses to storing, and so does an empty file's, as 0 < 0 is false.
  if (!storeOnly && stream.size() < size) {
    member.kind = kKindCompressed;
    member.data = std::move(stream);
    return member;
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
  // Counted from data, which must be final before the header is made.
  EncodeUint32(h + kOffStoredSize, static_cast<uint32_t>(member.data.size()));
  EncodeUint32(h + kOffAttributes, member.attributes);
  EncodeUint16(h + kOffChecksum, member.checksum);
  out->insert(out->end(), fixed, fixed + sizeof fixed);
  out->insert(out->end(), member.name.begin(), member.name.end());
  out->push_back(0);
  // The lengths above leave out the closing zeros; an empty path gets no zero either.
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
