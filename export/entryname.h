#pragma once
// The name an exam file gets in the archive. Free of Qt.
//
// An archive holds Unicode names. On POSIX a file name is bytes, and one that is not valid UTF-8
// cannot be stored as it is: each byte that is not part of valid UTF-8 is written as "%XX" (two
// upper-case hex digits, always 80 to FF). So that no two names ever meet in one escaped form, a
// name is escaped as well when it holds a '%' that could be read as such an escape: one followed by
// "25" or by a hex pair whose first digit is 8 to F (either case); that '%' becomes "%25".
// Every other name is stored exactly as it is. Reading back: "%25" is '%', "%XX" (80 to FF) the
// byte XX, anything else itself. On Windows names are UTF-16 and are stored as they are.

#include <bit7z/bittypes.hpp>

// The name (a path relative to the exam data, any depth) as the archive stores it.
bit7z::tstring archiveEntryName(const bit7z::tstring& name);
