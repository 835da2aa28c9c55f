// Prints the facts of a minidump that the crash tests check, one "key=value" per line:
// the signature, and the crashing thread and code from the exception stream, the thread count,
// and the number of memory ranges of a full-memory dump (its Memory64List stream).
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

namespace {

constexpr uint32_t exceptionStream = 6;
constexpr uint32_t threadListStream = 3;
constexpr uint32_t memory64ListStream = 9;

uint32_t read32(const std::string& data, uint64_t at)
{
    uint32_t value = 0;
    if (at + sizeof value <= data.size())
        std::memcpy(&value, data.data() + at, sizeof value);
    return value;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: minidump_probe FILE\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (data.size() < 32) {
        std::fprintf(stderr, "minidump_probe: %s is too short\n", argv[1]);
        return 1;
    }
    std::printf("signature=%.4s\n", data.data());
    const uint32_t streamCount = read32(data, 8);
    const uint32_t directory = read32(data, 12);
    for (uint32_t i = 0; i < streamCount; ++i) {
        const uint64_t entry = directory + uint64_t{i} * 12;
        const uint32_t type = read32(data, entry);
        const uint32_t rva = read32(data, entry + 8);
        if (type == exceptionStream) {
            std::printf("exception_thread=%u\n", read32(data, rva));
            std::printf("exception_code=0x%x\n", read32(data, rva + 8));
        } else if (type == threadListStream) {
            std::printf("threads=%u\n", read32(data, rva));
        } else if (type == memory64ListStream) {
            // The range count is 64 bits wide; no dump has more than 2^32 ranges.
            std::printf("memory64_ranges=%u\n", read32(data, rva));
        }
    }
    return 0;
}
