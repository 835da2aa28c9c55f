// The crash handler's /proc/PID/maps parser on any bytes: it stays inside the text it is given
// (ASan sees a read past the input's end) and every mapping it returns points into that text.

#include "procmaps.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const char* text = reinterpret_cast<const char*>(data);
    crashdump::Mapping mappings[32];
    const crashdump::MapsParse parse = crashdump::parseMaps(text, size, mappings, 32);
    if (parse.completeLength > size || parse.mappingCount > 32)
        std::abort();
    for (std::size_t i = 0; i < parse.mappingCount; ++i) {
        const crashdump::Mapping& mapping = mappings[i];
        if (mapping.start >= mapping.end)
            std::abort();
        if (mapping.pathLength > 0
            && (mapping.path < text || mapping.path + mapping.pathLength > text + parse.completeLength))
            std::abort();
        crashdump::findMapping(mappings, parse.mappingCount, mapping.start);
    }
    return 0;
}
