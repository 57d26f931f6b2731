#pragma once
#include <string>

// The program's own files: the settings in CONFIG, the journal and a staged update in SUPPORT
// (core/paths.h). Earlier versions kept them in ~/Library/Application Support/Brinefold, a
// folder a Linux home never has of its own; what they left there moves over once.
namespace Own {

std::string former();  // ~/Library/Application Support/Brinefold

// Moves the settings (and settings once set aside as damaged) to CONFIG and the journal to
// SUPPORT, each in one step: a rename, or across disks a copy that is on the disk before the
// original goes. A file that cannot move stays where it is and is used there; one already at its
// new place is never replaced. The settings' lock is held throughout (and each file's own lock
// in the old folder, for a process of an earlier version), so a second process waits and then
// finds the move done. The old folder, and the empty ones above it up to the home, go once empty.
void settle();

// settle() once a process; every reader of the settings or the journal calls it first.
void settled();

// Where the file `name` of `folder` is read and written: there, or in the old folder where it
// stayed because it could not move.
std::string place(const std::string& folder, const std::string& name);

}  // namespace Own
