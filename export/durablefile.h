#pragma once
// Giving a finished file its final name so that both survive a power cut. Free of Qt, so that the
// Win32 part is cross-built and run alone. durablefile_unix.cpp and durablefile_win.cpp implement it.

#include <bit7z/bittypes.hpp>

#include <string>

// Moves the complete file temporary to final, in the same folder, in this order: the file's data
// reach the disk, then the name final appears, then the folder's entries reach the disk. On POSIX:
// fsync of the file, link to final (an existing final is refused, never replaced), unlink of the
// temporary name, fsync of the folder. On Windows: FlushFileBuffers, then a write-through move.
// A caller that deletes what the file was made from (a snapshot, a marker) does so only after
// this returned true. False with the step and the system's reason in error; then nothing is left under
// final, and the caller removes temporary.
bool publishFile(const bit7z::tstring& temporary, const bit7z::tstring& final, std::string& error);
