/*
 * Builds one JSON object per run in a single string and appends it to the log, or prints it for a
 * preview. While a run works, the Note functions fill the file lists of the caller's RunRecord;
 * FinishRunRecord then stamps the outcome and the end time and passes the record on to be
 * formatted. The Append helpers add their pieces to the end of the same string, so the order of
 * calls in FormatRunRecord is the order of the fields.
 */
#include "installer/run_record.h"

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "host/cp437.h"
#include "host/host.h"

namespace {

void AppendUnicodeEscape(uint32_t character, std::string* out) {
  char escape[8];
  snprintf(escape, sizeof escape, "\\u%04" PRIx32, character);
  out->append(escape);
}

// The letter after the backslash for a byte with a two-character escape, else 0.
char ShortEscape(unsigned char byte) {
  static const char kPairs[] = "\"\"\\\\b\bt\tn\nf\fr\r";
  for (const char* pair = kPairs; *pair != '\0'; pair += 2) {
    if (static_cast<unsigned char>(pair[1]) == byte) return pair[0];
  }
  return 0;
}

void AppendJsonString(const std::string& text, std::string* out) {
  out->push_back('"');
  for (char c : text) {
    // A plain char may be signed; without the cast a byte such as 0x81 could be negative and miss
    // the 0x80 test.
    unsigned char byte = static_cast<unsigned char>(c);
    if (char letter = ShortEscape(byte); letter != 0) {
      out->push_back('\\');
      out->push_back(letter);
    } else if (byte >= 0x80) {
      AppendUnicodeEscape(Cp437ToUnicode(byte), out);
    } else if (byte < 0x20 || byte == 0x7F) {
      AppendUnicodeEscape(byte, out);
    } else {
      out->push_back(c);
    }
  }
  out->push_back('"');
}

// An empty text is written as null.
void AppendJsonStringOrNull(const std::string& text, std::string* out) {
  if (text.empty()) {
    out->append("null");
  } else {
    AppendJsonString(text, out);
  }
}

void AppendJsonList(const std::vector<std::string>& items, std::string* out) {
  out->push_back('[');
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out->push_back(',');
    AppendJsonString(items[i], out);
  }
  out->push_back(']');
}

// "YYYY-MM-DDTHH:MM:SSZ" in UTC.
void AppendUtcTime(int64_t epochSeconds, std::string* out) {
  using namespace std::chrono;
  sys_seconds moment{epochSeconds * 1s};
  // Rounding down, not toward zero, keeps the time of day from going negative for a moment before
  // 1970. 86461 gives day 1 and a rest of 61 seconds, written as "1970-01-02T00:01:01Z".
  sys_days day = floor<days>(moment);
  year_month_day date{day};
  hh_mm_ss<seconds> time{moment - day};
  char text[40];
  snprintf(text, sizeof text, "\"%04d-%02u-%02uT%02d:%02d:%02dZ\"", static_cast<int>(date.year()),
           static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
           static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
           static_cast<int>(time.seconds().count()));
  out->append(text);
}

const char* OutcomeName(RunOutcome outcome) {
  switch (outcome) {
    case RunOutcome::kApplied:
      return "applied";
    case RunOutcome::kAlreadyApplied:
      return "already-applied";
    case RunOutcome::kNotApplied:
      return "not-applied";
    case RunOutcome::kInterruptedCompletedLater:
      return "interrupted-completed-later";
  }
  return "not-applied";
}

void AppendKey(const char* key, std::string* out) {
  // The string holds just the opening brace before the first key, so a size above 1 means a field
  // precedes and needs a comma. The key goes in unescaped and must be plain text.
  if (out->size() > 1) out->push_back(',');
  out->push_back('"');
  out->append(key);
  out->append("\":");
}

void AppendNumber(uint32_t value, std::string* out) {
  char digits[12];
  snprintf(digits, sizeof digits, "%" PRIu32, value);
  out->append(digits);
}

void NoteFile(std::vector<std::string>* list, uint32_t* count, const char* tavixPath) {
  // The count rises past the limit too: after 65 files the list holds 64 and the count says 65.
  if (list->size() < kRunRecordListLimit) list->emplace_back(tavixPath);
  ++*count;
}

}  // namespace

int64_t RunRecordClock() {
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

void NoteAddedFile(RunRecord* record, const char* tavixPath) {
  NoteFile(&record->added, &record->addedCount, tavixPath);
}

void NoteReplacedFile(RunRecord* record, const char* tavixPath) {
  NoteFile(&record->replaced, &record->replacedCount, tavixPath);
}

void ForgetNotedFiles(RunRecord* record) {
  record->added.clear();
  record->addedCount = 0;
  record->replaced.clear();
  record->replacedCount = 0;
}

std::string FormatRunRecord(const RunRecord& record) {
  std::string out = "{";
  AppendKey("pack", &out);
  AppendJsonString(record.packName, &out);
  AppendKey("service", &out);
  AppendJsonString(record.serviceName, &out);
  AppendKey("product", &out);
  AppendJsonString(record.productName, &out);
  AppendKey("version", &out);
  AppendJsonString(record.productVersion, &out);
  AppendKey("start", &out);
  AppendUtcTime(record.startSeconds, &out);
  AppendKey("end", &out);
  AppendUtcTime(record.endSeconds, &out);
  AppendKey("outcome", &out);
  out.append("\"").append(OutcomeName(record.outcome)).append("\"");
  AppendKey("reason", &out);
  if (record.outcome == RunOutcome::kNotApplied) {
    AppendJsonString(record.reason, &out);
  } else {
    out.append("null");
  }
  AppendKey("added", &out);
  AppendJsonList(record.added, &out);
  AppendKey("addedCount", &out);
  AppendNumber(record.addedCount, &out);
  AppendKey("replaced", &out);
  AppendJsonList(record.replaced, &out);
  AppendKey("replacedCount", &out);
  AppendNumber(record.replacedCount, &out);
  AppendKey("backup", &out);
  AppendJsonStringOrNull(record.backup, &out);
  AppendKey("exit", &out);
  // Keeps the low eight bits: -1 is written as 255 and 256 as 0.
  AppendNumber(static_cast<uint32_t>(record.exitStatus) & 0xFF, &out);
  out.push_back('}');
  return out;
}

namespace {

// Whether the log holds text whose last line has no line feed (left by a hand
// edit or another writer): the record then starts a line of its own.
bool EndsInsideALine(const std::string& logPath) {
  HostPathStatus status;
  // A log that is missing, empty or a directory needs no extra line feed; past this test, size - 1
  // is the offset of a real last byte.
  if (HostQueryPathStatus(logPath.c_str(), &status) != kHostOk || status.isDirectory ||
      status.size == 0) {
    return false;
  }
  HostHandle handle = kNoHandle;
  if (HostOpen(logPath.c_str(), HostOpenAction::kOpenExisting, HostAccess::kReadOnly, &handle) !=
      kHostOk) {
    return false;
  }
  // These starting values make a failed seek or read answer false, so no line feed is added.
  char last = '\n';
  uint32_t done = 0;
  if (HostSeek(handle, static_cast<int64_t>(status.size - 1), HostSeekFrom::kBegin, nullptr) ==
      kHostOk) {
    HostRead(handle, &last, 1, &done);
  }
  HostClose(handle);
  return done == 1 && last != '\n';
}

}  // namespace

uint32_t AppendRunRecord(const char* installPath, const RunRecord& record) {
  std::string logPath = installPath;
  if (logPath.empty() || logPath.back() != '\\') logPath.push_back('\\');
  logPath.append(kRunRecordLogName);
  // The missing line feed goes into the same buffer as the record, so both reach the log in one
  // write.
  std::string line = EndsInsideALine(logPath) ? "\n" : "";
  line += FormatRunRecord(record);
  line.push_back('\n');
  uint32_t code =
      HostAppendDurable(logPath.c_str(), line.data(), static_cast<uint32_t>(line.size()));
  if (code != kHostOk) {
    HostPrint("Unable to write the run record %s (rc=%u: %s)\n", logPath.c_str(), code,
              HostCodeText(code));
  }
  return code;
}

void ShowRunRecord(const RunRecord& record) {
  HostPrint("Run record (not written): %s\n", FormatRunRecord(record).c_str());
}

uint32_t FinishRunRecord(RunRecord* record, const char* installPath, RunOutcome outcome,
                         const char* reason, int32_t exitStatus, bool preview) {
  record->outcome = outcome;
  // Assigning a null pointer to a std::string is undefined, so it becomes an empty text here.
  record->reason = reason != nullptr ? reason : "";
  record->exitStatus = exitStatus;
  record->endSeconds = RunRecordClock();
  if (preview) {
    ShowRunRecord(*record);
    return kHostOk;
  }
  return AppendRunRecord(installPath, *record);
}
