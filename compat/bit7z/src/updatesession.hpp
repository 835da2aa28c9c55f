/*
 * Writes a new archive through a 7-Zip format handler. writeArchive creates the handler's
 * out-archive object, wraps the already opened output file in a FileOutStream, and wraps the items
 * and settings in an UpdateCallback. It then runs UpdateItems, and the handler pulls item
 * properties, input streams, progress and the password back through that callback. The stream and
 * the callback share one local FailureRecord, so the first readable reason from either side
 * becomes the function's result. Both objects hold references to the items, settings, output file
 * and record, so these must stay alive while UpdateItems runs.
 */
#pragma once
// The objects handed to 7-Zip's archive handler while it writes an archive: the output file,
// one input stream per file (archivestreams.hpp), and the callback that describes the items and
// gives the password.

#include "archivestreams.hpp"
#include "loadedlibrary.hpp"

#include <bit7z/bitarchivewriter.hpp>

#include <string>
#include <vector>

namespace bit7z::detail {

// What the caller asked for besides the items: the password and the progress callbacks.
struct UpdateSettings {
    // An empty password makes CryptoGetTextPassword2 report no password defined.
    std::wstring password;
    TotalCallback total;
    // SetCompleted aborts the whole write when progress returns false; either callback may be left
    // empty and is then skipped.
    ProgressCallback progress;
};

// Forwards the handler's writes, seeks and size changes to the NativeFile. Any failure is recorded
// with the shown path and answered with E_FAIL_, which stops the handler.
template <class L>
class FileOutStream final : public ComObject<FileOutStream<L>, IOutStreamT<L>>
{
public:
    FileOutStream(NativeFile& file, std::string shownPath, FailureRecord& failure)
        : file_(file), shownPath_(std::move(shownPath)), failure_(failure)
    {
    }

    HRESULT BIT7Z_STDCALL Write(const void* data, UInt32 size, UInt32* processedSize) override
    {
        std::string error;
        const bool ok = file_.writeAll(data, size, error);
        // Reports either the full size or zero, never a partial count.
        if (processedSize)
            *processedSize = ok ? size : 0;
        return ok ? S_OK_ : fail(error);
    }

    HRESULT BIT7Z_STDCALL Seek(Int64 offset, UInt32 seekOrigin, UInt64* newPosition) override
    {
        UInt64 position = 0;
        std::string error;
        // seekOrigin is passed through unchanged, and newPosition is written only on success.
        if (!file_.seek(offset, seekOrigin, position, error))
            return fail(error);
        if (newPosition)
            *newPosition = position;
        return S_OK_;
    }

    HRESULT BIT7Z_STDCALL SetSize(UInt64 newSize) override
    {
        std::string error;
        return file_.setSize(newSize, error) ? S_OK_ : fail(error);
    }

private:
    // The record is shared with UpdateCallback, and writeArchive prefers its text over the bare
    // HRESULT description.
    HRESULT fail(const std::string& error)
    {
        failure_.set("写入归档失败 " + shownPath_ + ": " + error);
        return E_FAIL_;
    }

    NativeFile& file_;
    std::string shownPath_;
    FailureRecord& failure_;
};

// Answers the handler by item index, which is the position in items_; writeArchive passes
// items.size() as the count, so valid indexes run from 0 to size minus one.
template <class L>
class UpdateCallback final
    : public ComObject<UpdateCallback<L>, IArchiveUpdateCallbackT<L>, ICryptoGetTextPassword2T<L>>
{
public:
    UpdateCallback(const std::vector<InputItem>& items, const UpdateSettings& settings, FailureRecord& failure)
        : items_(items), settings_(settings), failure_(failure)
    {
    }

    HRESULT BIT7Z_STDCALL SetTotal(UInt64 total) override
    {
        if (settings_.total)
            settings_.total(total);
        return S_OK_;
    }
    HRESULT BIT7Z_STDCALL SetCompleted(const UInt64* completed) override
    {
        // A null completed pointer or a missing progress callback lets the write go on.
        if (completed && settings_.progress && !settings_.progress(*completed)) {
            failure_.set("操作被中止");
            return E_ABORT_;
        }
        return S_OK_;
    }

    HRESULT BIT7Z_STDCALL GetUpdateItemInfo(UInt32 index, Int32* newData, Int32* newProps,
                                            UInt32* indexInArchive) override
    {
        if (index >= items_.size())
            return E_INVALIDARG_;
        // A new archive: every item is new, with new properties and no old counterpart.
        if (newData)
            *newData = 1;
        if (newProps)
            *newProps = 1;
        if (indexInArchive)
            *indexInArchive = static_cast<UInt32>(-1);
        return S_OK_;
    }

    HRESULT BIT7Z_STDCALL GetProperty(UInt32 index, PROPID propId, PropVariant* value) override
    {
        if (index >= items_.size() || !value)
            return E_INVALIDARG_;
        const InputItem& item = items_[index];
        // Set empty first so unhandled property ids, zero times and a failed path allocation all
        // leave an empty value behind.
        value->vt = VT_EMPTY_;
        switch (propId) {
        case kpidPath:
            value->bstrVal = allocateString(item.archiveName);
            if (!value->bstrVal)
                return E_OUTOFMEMORY_;
            value->vt = VT_BSTR_;
            break;
        case kpidIsDir:
            setBool(*value, item.info.isDirectory);
            break;
        case kpidIsAnti:
            setBool(*value, false);
            break;
        case kpidSize:
            value->vt = VT_UI8_;
            value->uhVal = item.info.size;
            break;
        case kpidAttrib:
            value->vt = VT_UI4_;
            value->ulVal = item.info.attributes;
            break;
        case kpidCTime:
            setTime(*value, item.info.creationTime);
            break;
        case kpidATime:
            setTime(*value, item.info.accessTime);
            break;
        case kpidMTime:
            setTime(*value, item.info.modificationTime);
            break;
        default:
            break;
        }
        return S_OK_;
    }

    HRESULT BIT7Z_STDCALL GetStream(UInt32 index, ISequentialInStreamT<L>** inStream) override
    {
        if (index >= items_.size() || !inStream)
            return E_INVALIDARG_;
        *inStream = nullptr;
        const InputItem& item = items_[index];
        // Directories get no stream: *inStream stays null and the call still succeeds.
        if (item.info.isDirectory)
            return S_OK_;
        NativeFile file;
        std::string error;
        const std::string shownPath = toUtf8(item.sourcePath);
        if (!file.openForReading(item.sourcePath, error)) {
            failure_.set("无法打开文件 " + shownPath + ": " + error);
            return E_FAIL_;
        }
        *inStream = new FileInStream<L>(std::move(file), shownPath, failure_);
        return S_OK_;
    }

    HRESULT BIT7Z_STDCALL SetOperationResult(Int32 operationResult) override
    {
        // Any nonzero result is recorded, but S_OK_ lets the handler continue; writeArchive still
        // returns the recorded text even when UpdateItems succeeds.
        if (operationResult != 0)
            failure_.set("7-Zip 报告条目处理失败 (代码 " + std::to_string(operationResult) + ")");
        return S_OK_;
    }

    HRESULT BIT7Z_STDCALL CryptoGetTextPassword2(Int32* passwordIsDefined, BSTR* password) override
    {
        if (passwordIsDefined)
            *passwordIsDefined = settings_.password.empty() ? 0 : 1;
        // The string is allocated even when the password is empty.
        if (password) {
            *password = allocateString(settings_.password);
            if (!*password)
                return E_OUTOFMEMORY_;
        }
        return S_OK_;
    }

private:
    static void setBool(PropVariant& value, bool flag)
    {
        value.vt = VT_BOOL_;
        // -1 sets all bits, the COM convention for true.
        value.boolVal = flag ? -1 : 0;
    }
    static void setTime(PropVariant& value, std::uint64_t fileTime)
    {
        // Zero is treated as no time known, so the property stays empty.
        if (fileTime == 0)
            return;
        value.vt = VT_FILETIME_;
        // Splits the 64-bit time into halves, for example 0x0000000100000002 gives low 2 and high
        // 1.
        value.filetime.low = static_cast<std::uint32_t>(fileTime);
        value.filetime.high = static_cast<std::uint32_t>(fileTime >> 32);
    }

    const std::vector<InputItem>& items_;
    const UpdateSettings& settings_;
    FailureRecord& failure_;
};

// Writes all items into the open output file through the format's handler.
// Returns an empty text on success, otherwise why it failed.
template <class L>
std::string writeArchive(const LoadedLibrary& library, std::uint8_t formatId, const std::vector<InputItem>& items,
                         const UpdateSettings& settings, NativeFile& output, const std::string& shownOutput)
{
    const Guid classId = formatClassId(formatId);
    ComPtr<IOutArchiveT<L>> archive;
    const HRESULT created = library.createObject(&classId, &IID_IOutArchive_, archive.out());
    if (created != S_OK_ || !archive.get())
        return "7-Zip 库无法创建该格式的写入器 (" + describeResult(created) + ")";

    FailureRecord failure;
    // Stream and callback share failure, so whichever fails first leaves its message there.
    ComPtr<IOutStreamT<L>> stream(new FileOutStream<L>(output, shownOutput, failure));
    ComPtr<IArchiveUpdateCallbackT<L>> callback(new UpdateCallback<L>(items, settings, failure));
    const HRESULT result = archive->UpdateItems(stream.get(), static_cast<UInt32>(items.size()), callback.get());
    if (result == S_OK_)
        return failure.text();
    const std::string reason = failure.text();
    // A recorded reason is preferred; otherwise the message falls back to the HRESULT description.
    return reason.empty() ? "7-Zip 写入归档失败 (" + describeResult(result) + ")" : reason;
}

} // namespace bit7z::detail
