// Backup of the files the package replaces.
#pragma once

struct ServiceFileEntry;

extern bool backupQuery;
extern bool backupWanted;

// The backup keywords of the service list.
void PreinstallBackup(char* value);
void DefaultBackup(const char* value);
// The question and the override prompt, only when backupQuery is set.
void AskBackup();
// Writes the backup list, runs the two archiver commands, reports.
void MakeBackup(const ServiceFileEntry* fileList);

// The archiver tools this run extracted successfully into the start
// directory.  The service-package run notes each one it extracted
// ("zol.exe", "zol2exe.exe", "unzol.exe", in lower or upper case; other names
// are ignored).  MakeBackup runs only noted tools, so a file of that name left
// by someone else is never run; a command whose tool is missing is skipped and
// the backup takes the path of a missing self-extracting archive.
void NoteToolExtracted(const char* toolName);
bool ToolExtracted(const char* toolName);
// Deletes the named tool from the start directory; a missing file is passed
// over.
void DeleteStartTool(const char* toolName);
