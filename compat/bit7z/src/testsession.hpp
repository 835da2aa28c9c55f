#pragma once
// The objects handed to 7-Zip's archive handler while it opens and tests an archive: the archive
// file as an input stream (archivestreams.hpp), the open callback, and the extract callback that asks
// for every entry in test mode, so the handler decodes it and checks its CRC without writing anything.

#include "archivestreams.hpp"

#include <string>

namespace bit7z::detail {

// The password for encrypted headers while the archive is opened.
template <class L>
class OpenCallback final : public ComObject<OpenCallback<L>, IArchiveOpenCallbackT<L>, ICryptoGetTextPasswordT<L>>
{
public:
    explicit OpenCallback(const std::wstring& password) : password_(password) {}

    HRESULT BIT7Z_STDCALL SetTotal(const UInt64*, const UInt64*) override { return S_OK_; }
    HRESULT BIT7Z_STDCALL SetCompleted(const UInt64*, const UInt64*) override { return S_OK_; }
    HRESULT BIT7Z_STDCALL CryptoGetTextPassword(BSTR* password) override
    {
        *password = allocateString(password_);
        return *password ? S_OK_ : E_OUTOFMEMORY_;
    }

private:
    const std::wstring& password_;
};

// Why an entry failed, by 7-Zip's operation result.
std::string describeOperationResult(Int32 result);

template <class L>
class TestCallback final
    : public ComObject<TestCallback<L>, IArchiveExtractCallbackT<L>, ICryptoGetTextPasswordT<L>>
{
public:
    TestCallback(IInArchiveT<L>& archive, const std::wstring& password, FailureRecord& failure)
        : archive_(archive), password_(password), failure_(failure)
    {
    }

    HRESULT BIT7Z_STDCALL SetTotal(UInt64) override { return S_OK_; }
    HRESULT BIT7Z_STDCALL SetCompleted(const UInt64*) override { return S_OK_; }

    HRESULT BIT7Z_STDCALL GetStream(UInt32 index, ISequentialOutStreamT<L>** outStream, Int32) override
    {
        // No stream: in test mode the handler decodes and checks the entry without writing it.
        *outStream = nullptr;
        current_ = index;
        return S_OK_;
    }
    HRESULT BIT7Z_STDCALL PrepareOperation(Int32) override { return S_OK_; }
    HRESULT BIT7Z_STDCALL SetOperationResult(Int32 result) override
    {
        if (result != kOperationOk)
            failure_.set("条目 " + entryName(current_) + " " + describeOperationResult(result));
        return S_OK_;
    }

    HRESULT BIT7Z_STDCALL CryptoGetTextPassword(BSTR* password) override
    {
        *password = allocateString(password_);
        return *password ? S_OK_ : E_OUTOFMEMORY_;
    }

private:
    std::string entryName(UInt32 index) const
    {
        PropVariant value{};
        std::string name = "#" + std::to_string(index);
        if (archive_.GetProperty(index, kpidPath, &value) == S_OK_ && value.vt == VT_BSTR_ && value.bstrVal)
            name = wideToUtf8(value.bstrVal);
        if (value.vt == VT_BSTR_)
            freeString(value.bstrVal);
        return name;
    }

    IInArchiveT<L>& archive_;
    const std::wstring& password_;
    FailureRecord& failure_;
    UInt32 current_ = 0;
};

} // namespace bit7z::detail
