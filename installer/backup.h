// Backup of the files the package replaces.
#pragma once

struct ServiceFileEntry;

// The backup keywords of the service list.
void PreinstallBackup(char* value);
void DefaultBackup(const char* value);
// The question and the override prompt, only when installState.backupQuery
// is set.  false at end of input: the installer gives up.
bool AskBackup();
// Backs up every existing file the stage set replaces (the list in the work
// directory, the archive and the self-extracting program made by the tools
// there) under the first backup name none of whose files exist, and prints
// how to restore it.  Warns of each file the service list names that does
// not exist.  false, after a line giving the reason, when the backup cannot
// be made complete, and at end of input at its prompt: the installer gives
// up; what it made is removed at the end of the process.
// The backup made is removed at the end of the process, so that a run that
// applies nothing leaves none; once the commit is recorded it stays, also
// when a signal ends the run right after the commit.
bool MakeBackup(const ServiceFileEntry* fileList);
// -n: the backup a run would make now (asked about first, with query), by
// the same rules as MakeBackup; makes nothing.
void DescribeBackup();

// The service tools this run extracted successfully into its work
// directory.  The service-package run notes each one it extracted, by its
// member name (service_tools.h; in lower or upper case; other names are
// ignored).  MakeBackup runs only noted tools, so a file of that name left
// by someone else is never run; a command whose tool is missing is skipped and
// the backup takes the path of a missing self-extracting archive.
void NoteToolExtracted(const char* toolName);
// A copy of the tool that failed to extract (unless another copy succeeds):
// the backup cannot be made complete without it.
void NoteToolFailed(const char* toolName);
