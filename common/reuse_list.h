// The reuse list of the 12-bit dictionary, shared by the decoder and the
// encoder so that both make the same updates in the same order.
//
// Entry kListHead of the array is the head: its link is the oldest code on the
// list, its prev the newest.  A code with link >= 0 is on the list (link is the
// code after it, kListHead for the newest); a negative link counts the code's
// children (byte codes start at -1 and never reach 0).  Entry is any record
// with int16_t fields prev and link.
#pragma once

#include <cstdint>

#include "common/archive_format.h"

constexpr int kListHead = kEndCode;

// Initial values at the start of every member: byte codes childless and off
// the list, dictionary codes with markers a well-formed stream never reads,
// the list empty.
template <typename Entry>
inline void ResetReuseList(Entry* list) {
  for (int code = 0; code < kListHead; ++code) list[code] = {-1, -1};
  list[kListHead] = {kListHead, kListHead};
  for (int code = kFirstFreeCode; code < kDictionarySize; ++code) list[code] = {-2, -8};
}

// Appends code at the newest end.
template <typename Entry>
inline void JoinNewest(Entry* list, int code) {
  int newest = list[kListHead].prev;
  list[code].prev = static_cast<int16_t>(newest);
  list[code].link = kListHead;
  list[newest].link = static_cast<int16_t>(code);
  list[kListHead].prev = static_cast<int16_t>(code);
}

// Takes the oldest code off the list and returns it; the code's own fields
// stay as they are.
template <typename Entry>
inline int TakeOldest(Entry* list) {
  int oldest = list[kListHead].link;
  int after = list[oldest].link;
  list[kListHead].link = static_cast<int16_t>(after);
  list[after].prev = kListHead;
  return oldest;
}

// parent lost a child (its child's slot was reused): it rejoins the list when
// that was its last one.
template <typename Entry>
inline void LoseChild(Entry* list, int parent) {
  if (++list[parent].link == 0) JoinNewest(list, parent);
}

// code gained a child: it leaves the list if it was on it, else its count
// grows.
template <typename Entry>
inline void GainChild(Entry* list, int code) {
  int link = list[code].link;
  if (link >= 0) {
    int prev = list[code].prev;
    list[prev].link = static_cast<int16_t>(link);
    list[link].prev = static_cast<int16_t>(prev);
    list[code].link = -1;
  } else {
    list[code].link = static_cast<int16_t>(link - 1);
  }
}
