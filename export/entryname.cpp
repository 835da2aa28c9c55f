/*
 * Walks the name one UTF-8 sequence at a time. storedAsIs first checks whether any position holds
 * a byte outside valid UTF-8 or an escape-like '%', and only then archiveEntryName rebuilds the
 * name, so a name that needs no change is returned as the same string. On Windows the name is
 * returned unchanged.
 */
#include "entryname.h"

#ifndef _WIN32

#include <cctype>

namespace {

// Length of the valid UTF-8 sequence at text[i]; 0 when the byte there starts none.
std::size_t utf8SequenceLength(const std::string& text, std::size_t i)
{
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    std::size_t length = 0;
    std::uint32_t code = 0;
    if (lead < 0x80)
        return 1;
    // 0xC0 and 0xC1 are not two-byte leads because they could only start overlong forms; leads
    // from 0xF5 up, and stray continuation bytes 0x80 to 0xBF, fall to the else branch and return
    // 0.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the name is invalid, so each of its bytes is later escaped
    // on its own.
    if (i + length > text.size())
        return 0;
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80)
            return 0;
        code = (code << 6) | (byte(i + k) & 0x3F);
    }
    // Overlong forms, UTF-16 surrogates and code points past U+10FFFF are not valid UTF-8.
    static const std::uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    // Worked case: E0 80 80 decodes to 0, below 0x800, so it is rejected and escaped as
    // "%E0%80%80".
    if (code < smallest[length] || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF)
        return 0;
    return length;
}

// A '%' at text[i] that reads as an escape: "%25" or "%XX" with XX from 80 to FF.
bool looksEscaped(const std::string& text, std::size_t i)
{
    // A '%' with fewer than two characters after it can never be read back as an escape, so it
    // stays as it is.
    if (text[i] != '%' || i + 2 >= text.size())
        return false;
    const char high = static_cast<char>(std::toupper(static_cast<unsigned char>(text[i + 1])));
    const char low = static_cast<char>(std::toupper(static_cast<unsigned char>(text[i + 2])));
    if (high == '2' && low == '5')
        return true;
    // "%c3" counts, because 'c' upper-cases to 'C'; "%41" does not, because 4 is below 8, and is
    // kept.
    return ((high >= '8' && high <= '9') || (high >= 'A' && high <= 'F')) && std::isxdigit(static_cast<unsigned char>(low));
}

bool storedAsIs(const std::string& name)
{
    // An empty name passes this loop and is stored as it is.
    for (std::size_t i = 0; i < name.size();) {
        const std::size_t length = utf8SequenceLength(name, i);
        if (length == 0 || looksEscaped(name, i))
            return false;
        i += length;
    }
    return true;
}

} // namespace

std::string archiveEntryName(const std::string& name)
{
    if (storedAsIs(name))
        return name;
    static const char hex[] = "0123456789ABCDEF";
    std::string escaped;
    for (std::size_t i = 0; i < name.size();) {
        const std::size_t length = utf8SequenceLength(name, i);
        // For example, byte 0xFF becomes "%FF".
        if (length == 0) {
            const auto byte = static_cast<unsigned char>(name[i]);
            escaped += '%';
            escaped += hex[byte >> 4];
            escaped += hex[byte & 0x0F];
            ++i;
        } else if (looksEscaped(name, i)) {
            escaped += "%25";
            ++i;
        } else {
            escaped.append(name, i, length);
            i += length;
        }
    }
    return escaped;
}

#else

std::wstring archiveEntryName(const std::wstring& name)
{
    return name;
}

#endif
