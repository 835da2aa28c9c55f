#pragma once

namespace bit7z {

// An archive format that 7-Zip can read, identified by its handler id.
class BitInFormat
{
public:
    constexpr explicit BitInFormat(unsigned char value) : value_(value) {}
    constexpr unsigned char value() const { return value_; }
    constexpr bool operator==(const BitInFormat& other) const { return value_ == other.value_; }
    constexpr bool operator!=(const BitInFormat& other) const { return value_ != other.value_; }

private:
    unsigned char value_;
};

// A format that 7-Zip can both read and write.
class BitInOutFormat : public BitInFormat
{
public:
    constexpr explicit BitInOutFormat(unsigned char value) : BitInFormat(value) {}
};

namespace BitFormat {
inline constexpr BitInOutFormat SevenZip{0x07};
} // namespace BitFormat

} // namespace bit7z
