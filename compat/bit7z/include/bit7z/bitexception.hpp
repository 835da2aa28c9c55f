#pragma once

#include <stdexcept>
#include <string>

namespace bit7z {

// Every failure of the library: what() is a UTF-8 text that names the file or step that failed.
class BitException : public std::runtime_error
{
public:
    explicit BitException(const std::string& message) : std::runtime_error(message) {}
};

} // namespace bit7z
