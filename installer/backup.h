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
