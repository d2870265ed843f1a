// The reuse list of the 12-bit dictionary as the decoder keeps it.  The
// encoder keeps the same order in a form of its own (codec/encoder.cc).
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

// a when x is 0, else b; a when x is negative, else b.  Conditional moves:
// compilers turn a plain conditional here back into a branch, and the
// arithmetic forms take three steps each.
#if defined(__x86_64__)
inline intptr_t IfZero(intptr_t x, intptr_t a, intptr_t b) {
  asm("test %1, %1\n\tcmovz %2, %0" : "+r"(b) : "r"(x), "r"(a) : "cc");
  return b;
}
inline intptr_t IfNegative(intptr_t x, intptr_t a, intptr_t b) {
  asm("test %1, %1\n\tcmovs %2, %0" : "+r"(b) : "r"(x), "r"(a) : "cc");
  return b;
}
#else
inline intptr_t IfZero(intptr_t x, intptr_t a, intptr_t b) { return x == 0 ? a : b; }
inline intptr_t IfNegative(intptr_t x, intptr_t a, intptr_t b) { return x < 0 ? a : b; }
#endif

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

// A run of the cycles that make up nearly all of a member once the
// dictionary is full, with no more work than they need.  The head of the
// list lives in locals (the oldest code; the newest is always the pending
// entry between cycles) and the oldest code's prev is not kept until Finish
// puts them back.  Plain tells whether a cycle may run here: its code must
// be none of those at the ends of the list during the cycle, and the list
// must not run empty; any other cycle runs with the functions above, between
// two runs.  The updates make no branch on the data: whether the parent
// rejoins and whether the code leaves the list are each as likely as not,
// and a mispredicted branch costs more than stores that change nothing.
template <typename Entry>
class ReuseRun {
 public:
  // pending is the newest code on the list.
  ReuseRun(Entry* list, int pending)
      : list_(list), oldest_(list[kListHead].link), pending_(pending) {}

  // The slot the next cycle reuses.
  intptr_t oldest() const { return oldest_; }

  // Whether the cycle that reuses the oldest slot (followed on the list by
  // after, with prefix parent) for code may run here.  Nearly always true,
  // so each test is a branch of its own rather than part of one sum; after
  // is the head only when the oldest code is also the newest.
  bool Plain(intptr_t code, intptr_t after, intptr_t parent) const {
    return code != oldest_ && code != after && code != pending_ && code != parent &&
           after != kListHead;
  }

  // That cycle's updates, in effect those of TakeOldest, LoseChild(parent),
  // GainChild(code) and JoinNewest(slot).  Plain leaves the entries written
  // here distinct (only the code's successor may be the newest, whose prev
  // alone the code's part writes), so each is stored its final value at
  // once.  The parent is off the list, and prev of a code off the list is
  // never read, so it gets the pending entry whether it rejoins or not.
  void Cycle(intptr_t after, intptr_t parent, intptr_t code) {
    intptr_t slot = oldest_;
    oldest_ = after;

    intptr_t count = intptr_t{list_[parent].link} + 1;
    intptr_t newest = IfZero(count, parent, pending_);
    list_[slot] = {static_cast<int16_t>(newest), kListHead};
    list_[pending_].link = static_cast<int16_t>(IfZero(count, parent, slot));
    list_[parent].link = static_cast<int16_t>(IfZero(count, slot, count));
    list_[parent].prev = static_cast<int16_t>(pending_);

    intptr_t link = list_[code].link;
    intptr_t prev = list_[code].prev;
    intptr_t hasChildren = link >> 63;
    list_[IfNegative(link, code, prev)].link = static_cast<int16_t>(link + hasChildren);
    list_[IfNegative(link, code, link)].prev = static_cast<int16_t>(prev);
    list_[code].link = static_cast<int16_t>((link - 1) | ~hasChildren);

    pending_ = slot;
  }

  // Ends the run: the list is again what the functions above keep, but for
  // prev of parents that stayed off it.
  void Finish() {
    list_[oldest_].prev = kListHead;
    list_[kListHead] = {static_cast<int16_t>(pending_), static_cast<int16_t>(oldest_)};
  }

 private:
  Entry* list_;
  intptr_t oldest_;
  intptr_t pending_;
};
