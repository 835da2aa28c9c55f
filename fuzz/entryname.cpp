// The names exam files get in the archive, on any bytes a POSIX file name may hold: the stored
// name is always UTF-8, and a UTF-8 name without '%' is stored exactly as it is.

#include "entryname.h"

#include <QString>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string name(reinterpret_cast<const char*>(data), size);
    const std::string stored = archiveEntryName(name);
    const auto isUtf8 = [](const std::string& text) {
        const QByteArray bytes = QByteArray::fromStdString(text);
        return QString::fromUtf8(bytes.constData(), bytes.size()).toUtf8() == bytes;
    };
    if (!isUtf8(stored))
        std::abort();
    if (name.find('%') == std::string::npos && isUtf8(name) && stored != name)
        std::abort();
    return 0;
}
