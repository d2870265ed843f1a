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

// a when pick, else b, by arithmetic: compilers turn a plain conditional
// here back into a branch.
inline int Pick(bool pick, int a, int b) { return b ^ ((a ^ b) & -static_cast<int>(pick)); }

// parent lost a child (its child's slot was reused): it rejoins the list when
// that was its last one.  Both this and GainChild always make the same
// stores and choose only their targets and values, so they run without
// branches: which way they go is as good as random, and a mispredicted branch
// costs more than a few stores that change nothing.
template <typename Entry>
inline void LoseChild(Entry* list, int parent) {
  int link = list[parent].link + 1;
  int prev = list[parent].prev;
  bool rejoins = link == 0;
  int newest = list[kListHead].prev;
  list[parent].link = static_cast<int16_t>(Pick(rejoins, kListHead, link));
  list[parent].prev = static_cast<int16_t>(Pick(rejoins, newest, prev));
  list[Pick(rejoins, newest, parent)].link = static_cast<int16_t>(Pick(rejoins, parent, link));
  list[kListHead].prev = static_cast<int16_t>(Pick(rejoins, parent, newest));
}

// code gained a child: it leaves the list if it was on it, else its count
// grows.
template <typename Entry>
inline void GainChild(Entry* list, int code) {
  int link = list[code].link;
  int prev = list[code].prev;
  bool leaves = link >= 0;
  list[Pick(leaves, prev, code)].link = static_cast<int16_t>(Pick(leaves, link, link - 1));
  list[Pick(leaves, link, code)].prev = static_cast<int16_t>(prev);
  list[code].link = static_cast<int16_t>(Pick(leaves, -1, link - 1));
}
