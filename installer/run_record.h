// The run record: every fix-pack run that reaches an install directory
// appends one line of JSON to the log svcrun.log there, so that each machine
// keeps what every run did to its product (docs/man/svcrun.log.5).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The log's name in the install directory.
constexpr char kRunRecordLogName[] = "svcrun.log";
// Each file list keeps its first entries only, so that a pack of many files
// still gives a line of a reasonable size; its count is always the whole.
constexpr size_t kRunRecordListLimit = 64;

enum class RunOutcome {
  kApplied,                    // the pack's files took their places
  kAlreadyApplied,             // every member's destination already held its content
  kNotApplied,                 // the product was left as it was; reason says why
  kInterruptedCompletedLater,  // a commit cut short, completed by a later run
};

struct RunRecord {
  std::string packName;  // the pack's full Tavix path
  std::string serviceName;
  std::string productName;
  std::string productVersion;
  int64_t startSeconds = 0;  // UTC, seconds since 1970 (RunRecordClock)
  int64_t endSeconds = 0;
  RunOutcome outcome = RunOutcome::kNotApplied;
  std::string reason;  // kNotApplied: the message that said why
  // Tavix paths of the files the run created and replaced, in the order
  // noted: at most kRunRecordListLimit of each, with the full counts.
  std::vector<std::string> added;
  uint32_t addedCount = 0;
  std::vector<std::string> replaced;
  uint32_t replacedCount = 0;
  std::string backup;      // the backup program made; empty when none was made
  int32_t exitStatus = 0;  // as the process ends with; written as a shell sees it
};

// Seconds since 1970 in UTC, now.
int64_t RunRecordClock();

// Notes one file the run created or replaced: counted always, kept while its
// list holds fewer than kRunRecordListLimit entries.
void NoteAddedFile(RunRecord* record, const char* tavixPath);
void NoteReplacedFile(RunRecord* record, const char* tavixPath);
// Empties both lists and their counts: a run that ends unapplied changed none.
void ForgetNotedFiles(RunRecord* record);

// The record as one line of JSON, without the line end.  Fields in a fixed
// order: pack, service, product, version, start, end (ISO 8601 UTC,
// "2026-12-26T01:02:03Z"), outcome ("applied", "already-applied",
// "not-applied", "interrupted-completed-later"), reason (null unless not
// applied), added, addedCount, replaced, replacedCount, backup (null when
// none), exit.  The line is plain ASCII whatever the texts hold: '"' and '\'
// are escaped, bytes below 0x20 and 0x7F become \b \t \n \f \r or \u00XX, and
// bytes 0x80-0xFF (code page 437) the \uXXXX of their Unicode characters.
std::string FormatRunRecord(const RunRecord& record);

// Appends the record's line to kRunRecordLogName in installPath (a full Tavix
// directory path) with one write, durable before it returns
// (HostAppendDurable: a symbolic link at the log's name is refused).  kHostOk,
// or the host code of the failure after a warning line naming the log and
// the code; a run's outcome does not depend on its record.
uint32_t AppendRunRecord(const char* installPath, const RunRecord& record);

// Prints the line the run would append, for a run that changes nothing:
// "Run record (not written): " and the record's line.
void ShowRunRecord(const RunRecord& record);

// Ends the record at one outcome and writes it, the one call a run makes at
// each of its ends: sets outcome, reason (nullptr: none), exitStatus and
// endSeconds (now), then appends the line to installPath's log
// (AppendRunRecord), or, for a run that changes nothing (preview), only
// shows it (ShowRunRecord).  Returns AppendRunRecord's code, kHostOk for a
// preview.
uint32_t FinishRunRecord(RunRecord* record, const char* installPath, RunOutcome outcome,
                         const char* reason, int32_t exitStatus, bool preview);
