#pragma once

namespace bit7z {

// An archive format that 7-Zip can both read and write, identified by its handler id.
class BitInOutFormat
{
public:
    constexpr explicit BitInOutFormat(unsigned char value) : value_(value) {}
    constexpr unsigned char value() const { return value_; }
    constexpr bool operator==(const BitInOutFormat& other) const { return value_ == other.value_; }
    constexpr bool operator!=(const BitInOutFormat& other) const { return value_ != other.value_; }

private:
    unsigned char value_;
};

namespace BitFormat {
inline constexpr BitInOutFormat SevenZip{0x07};
} // namespace BitFormat

} // namespace bit7z
