#pragma once
// Test fixture: bytes placed right before a page that cannot be read, so that a parser reading one
// byte past its input faults at once, in any build, instead of reading what happens to follow.

#include <QByteArray>

#include <cstddef>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

class GuardedBuffer {
public:
    explicit GuardedBuffer(const QByteArray& bytes)
    {
        const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        const size_t dataPages = (static_cast<size_t>(bytes.size()) + page - 1) / page + 1;
        size_ = (dataPages + 1) * page;
        base_ = static_cast<char*>(mmap(nullptr, size_, PROT_READ | PROT_WRITE,
                                        MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        mprotect(base_ + dataPages * page, page, PROT_NONE);
        data_ = base_ + dataPages * page - bytes.size();
        std::memcpy(data_, bytes.constData(), static_cast<size_t>(bytes.size()));
        length_ = static_cast<size_t>(bytes.size());
    }
    ~GuardedBuffer() { munmap(base_, size_); }
    GuardedBuffer(const GuardedBuffer&) = delete;
    GuardedBuffer& operator=(const GuardedBuffer&) = delete;

    const char* data() const { return data_; }
    size_t length() const { return length_; }
    const char* end() const { return data_ + length_; }

private:
    char* base_ = nullptr;
    size_t size_ = 0;
    char* data_ = nullptr;
    size_t length_ = 0;
};
