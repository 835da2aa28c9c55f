// A text from the page as the run log holds it: whatever the page sends, one line (no line break
// survives the escaping), cut at 256 characters of the text with the whole length noted.

#include "runlog.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The first bytes, when there are enough, give the length of a text someone already cut.
    qint64 fullLength = -1;
    if (size >= sizeof(std::uint32_t)) {
        std::uint32_t given = 0;
        std::memcpy(&given, data, sizeof given);
        fullLength = given;
        data += sizeof given;
        size -= sizeof given;
    }
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<int>(size));
    for (const QString& escaped : {pageTextForRunLog(text), pageTextForRunLog(text, fullLength)}) {
        for (const QChar c : escaped)
            if (c == QLatin1Char('\r') || c == QLatin1Char('\n') || c == QChar(0x2028) || c == QChar(0x2029))
                std::abort();
        // At most 256 characters, each escaped to at most six, and the note of the length.
        if (escaped.size() > 256 * 6 + 40)
            std::abort();
    }
    return 0;
}
