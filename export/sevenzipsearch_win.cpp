#include "sevenzipsearch.h"

#include "nativepath.h"
#include "sevenziplibrary.h"

// Windows keeps 7-Zip's library beside the program; there is no conffile.
SevenZipSearch::SevenZipSearch(const QString& programDir)
    : SevenZipSearch(qEnvironmentVariable(kEnvironmentVariable),
                     {fromNativeString(sevenZipLibraryPath(toNativeString(programDir)))})
{
}
