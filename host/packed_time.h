// Packed stamps and the attribute text, as the platform layer keeps them:
// pure conversions, apart from the local time zone the stamps are read in.
//
// Packed dates: day bits 0-4, month 5-8, years since 1980 9-15.  Packed
// times: seconds/2 bits 0-4, minutes 5-10, hours 11-15.
#pragma once

#include <cstdint>
#include <ctime>

// The local time of seconds, packed.  Before 1980 (or not representable):
// 1980-01-01 00:00:00; after 2107: 2107-12-31 23:59:58.
void PackLocalTime(time_t seconds, uint16_t* date, uint16_t* time);
// The moment a packed pair names in local time (daylight saving as the zone
// has it then).  Meant for pairs IsSettableStamp accepts.
struct timespec UnpackLocalTime(uint16_t date, uint16_t time);
// A pair that names a real moment: a month 1-12, a day the month has (29
// February in leap years only), hours 0-23, minutes 0-59, seconds 0-58.
bool IsValidStamp(uint16_t date, uint16_t time);
// A pair that may be set on a file: neither zero nor one that names no real
// moment (month 13, 30 February, hour 24).
bool IsSettableStamp(uint16_t date, uint16_t time);
// Whether the first stamp is later than the second.  The fields are kept from
// the most significant down (year, month, day; hours, minutes, two-second
// units), so the joined words compare in that order.
bool IsLaterStamp(uint16_t date, uint16_t time, uint16_t thanDate, uint16_t thanTime);

// The value of a stored attribute text "0x<hex digits>" of length bytes (it
// may stop at a zero byte or at the first character that is no digit); 0
// for a text that does not start with "0x" or "0X".  Longer values keep
// their last eight digits.
uint32_t ParseAttributeText(const char* text, long length);
// The attributes of a file: the stored text's value (length below 1: none
// stored) with read-only and directory taken from the file itself.
uint32_t AttributesFromText(const char* text, long length, bool readOnly, bool directory);
// The text stored for attributes ("0x%x") into text, which holds at least
// 16 bytes; its length.
int FormatAttributeText(uint32_t attributes, char* text, size_t size);
