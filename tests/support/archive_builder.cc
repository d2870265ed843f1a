/*
 * Puts archives and packages together in memory. An archive is the signature, one record per
 * member in the given order, and the end record; with no members the first and last stand alone. A
 * package is a program image with such an archive behind it at a fixed offset.
 */
#include "tests/support/archive_builder.h"

#include "common/archive_format.h"
#include "tests/support/e2e.h"
#include "codec/encoder.h"

std::vector<uint8_t> BuildArchive(const std::vector<TestMember>& members) {
  std::vector<uint8_t> out;
  AppendSignature(&out);
  for (const TestMember& m : members) {
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(m.content.data());
    MemberRecord record =
        MakeMember(m.name, m.path, bytes, m.content.size(), m.date, m.time, m.attributes);
    // Only the kind and data are replaced; the other fields stay as MakeMember set them.
    if (m.kind == 'A' || m.kind == 'P') {
      record.kind = static_cast<uint8_t>(m.kind);
      record.data.assign(bytes, bytes + m.content.size());
    } else if (m.kind == 'T') {
      record.kind = 'T';
      record.data = EncodeMember(bytes, m.content.size());
    }
    AppendMember(record, &out);
  }
  AppendEndRecord(&out);
  return out;
}

std::vector<uint8_t> BuildPackage(const std::string& imagePath,
                                  const std::vector<uint8_t>& archive) {
  std::vector<uint8_t> program = ReadBytes(imagePath);
  // Shorter images are zero-filled; longer ones would be cut.
  program.resize(kElfArchiveStart, 0);
  program.insert(program.end(), archive.begin(), archive.end());
  return program;
}
