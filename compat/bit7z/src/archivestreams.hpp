#pragma once
// What writing and testing an archive share: the first failure of a session, and a file handed to
// 7-Zip's handler as an input stream.

#include "comobject.hpp"
#include "system.hpp"

#include <mutex>
#include <string>

namespace bit7z::detail {

// The first failure seen by any of the session's objects; the handler may call them from its threads.
class FailureRecord
{
public:
    void set(const std::string& text)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (text_.empty())
            text_ = text;
    }
    std::string text() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return text_;
    }

private:
    mutable std::mutex mutex_;
    std::string text_;
};

template <class L>
class FileInStream final : public ComObject<FileInStream<L>, IInStreamT<L>>
{
public:
    FileInStream(NativeFile file, std::string shownPath, FailureRecord& failure)
        : file_(std::move(file)), shownPath_(std::move(shownPath)), failure_(failure)
    {
    }

    HRESULT BIT7Z_STDCALL Read(void* data, UInt32 size, UInt32* processedSize) override
    {
        UInt32 processed = 0;
        std::string error;
        const bool ok = file_.read(data, size, processed, error);
        if (processedSize)
            *processedSize = processed;
        if (ok)
            return S_OK_;
        failure_.set("读取文件失败 " + shownPath_ + ": " + error);
        return E_FAIL_;
    }

    HRESULT BIT7Z_STDCALL Seek(Int64 offset, UInt32 seekOrigin, UInt64* newPosition) override
    {
        UInt64 position = 0;
        std::string error;
        if (!file_.seek(offset, seekOrigin, position, error)) {
            failure_.set("读取文件失败 " + shownPath_ + ": " + error);
            return E_FAIL_;
        }
        if (newPosition)
            *newPosition = position;
        return S_OK_;
    }

private:
    NativeFile file_;
    std::string shownPath_;
    FailureRecord& failure_;
};

// 7-Zip's result code as text for a message.
std::string describeResult(HRESULT result);

} // namespace bit7z::detail
