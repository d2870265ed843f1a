// Reading the appended archive: the signature check and the record reader.
#pragma once

#include "extract/extractor_state.h"
#include "host/host.h"

// Reads 8 bytes at the handle's position; 0 when they are the signature
// (letters in any case, then a zero byte), -1 otherwise.  Prints nothing.
int CheckSignature(HostHandle archive);

// Reads the next record into header and extractorState.recordKind.
// 1: a member record was read and the handle stands at its data;
// 0: the end record was reached (and every later call returns 0 until
//    extractorState.endReached is cleared);
// -1: the archive is damaged (ZOL010E or ZOL011E printed).
int ReadRecord(ArchiveRecordHeader* header, HostHandle archive);

// Skips the current member's data: a relative seek by storedSize.
void SkipMemberData(HostHandle archive, const ArchiveRecordHeader& header);
