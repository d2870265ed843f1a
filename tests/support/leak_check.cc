#include "tests/support/leak_check.h"

namespace {
bool skipLeakCheck = false;
}  // namespace

void SkipLeakCheckAtExit() { skipLeakCheck = true; }

// The leak checker asks this at exit; without a sanitizer nothing calls it.
extern "C" int __lsan_is_turned_off() { return skipLeakCheck ? 1 : 0; }
