/*
 * Opens an archive with 7-Zip's in-archive handler and tests it, behind BitArchiveReader. The
 * constructor picks the OpenArchiveT instantiation that matches the IUnknown layout found when the
 * library was loaded. It then creates the handler for the format, wraps the file in an input
 * stream and calls Open, turning every failure into a BitException. test runs Extract in test mode
 * with a TestCallback that records the first failure. That recorded text is preferred over the
 * bare result code.
 */
#include "loadedlibrary.hpp"
#include "testsession.hpp"

#include <bit7z/bitarchivereader.hpp>
#include <bit7z/bitexception.hpp>

namespace bit7z {

namespace detail {

// The archive as the format's handler holds it open; one implementation per IUnknown layout.
class OpenArchive
{
public:
    virtual ~OpenArchive() = default;
    virtual UInt32 itemsCount() const = 0;
    // Empty on success, otherwise why the archive failed its test.
    virtual std::string test() const = 0;
};

// Values 1 to 9 have names; any other value is shown with its number, so 12 becomes the fallback
// text with code 12.
std::string describeOperationResult(Int32 result)
{
    switch (result) {
    case 1:
        return "使用了不支持的压缩方法";
    case 2:
        return "数据错误";
    case 3:
        return "CRC 校验错误";
    case 4:
        return "数据不完整";
    case 5:
        return "数据意外结束";
    case 6:
        return "数据结束后还有多余内容";
    case 7:
        return "不是归档";
    case 8:
        return "头部错误";
    case 9:
        return "密码错误";
    default:
        return "校验失败 (代码 " + std::to_string(result) + ")";
    }
}

namespace {

template <class L>
class OpenArchiveT final : public OpenArchive
{
public:
    OpenArchiveT(const LoadedLibrary& library, std::uint8_t formatId, const tstring& path, std::wstring password)
        : password_(std::move(password)), shownPath_(toUtf8(path))
    {
        const Guid classId = formatClassId(formatId);
        const HRESULT created = library.createObject(&classId, &IID_IInArchive_, archive_.out());
        // A success code that still leaves a null object is treated as a failure as well.
        if (created != S_OK_ || !archive_.get())
            throw BitException("7-Zip 库无法创建该格式的读取器 (" + describeResult(created) + ")");

        NativeFile file;
        std::string error;
        if (!file.openForReading(path, error))
            throw BitException("无法打开归档文件 " + shownPath_ + ": " + error);
        // The file moves into the stream. The stream keeps a reference to failure_, a member of
        // this object, so read errors during Open end up in this object's record.
        ComPtr<IInStreamT<L>> stream(new FileInStream<L>(std::move(file), shownPath_, failure_));
        ComPtr<IArchiveOpenCallbackT<L>> callback(new OpenCallback<L>(password_));
        // The archive starts at the first byte: no search for a signature further in.
        const UInt64 maxCheckStartPosition = 0;
        const HRESULT opened = archive_->Open(stream.get(), &maxCheckStartPosition, callback.get());
        if (opened != S_OK_) {
            // A recorded read failure is used first, because it explains more than the result
            // code. A result of 1 gets the text for an invalid archive or a damaged header.
            const std::string reason = failure_.text();
            throw BitException("无法打开归档 " + shownPath_ + ": "
                               + (!reason.empty() ? reason
                                  : opened == 1  ? std::string("不是有效的归档或头部已损坏")
                                                 : describeResult(opened)));
        }
    }

    // Close runs before archive_ releases the handler.
    ~OpenArchiveT() override { archive_->Close(); }

    UInt32 itemsCount() const override
    {
        UInt32 count = 0;
        // A failing query reports 0 entries instead of raising an error.
        return archive_->GetNumberOfItems(&count) == S_OK_ ? count : 0;
    }

    std::string test() const override
    {
        // A fresh record for each test, so failures from opening or from an earlier test do not
        // leak into this one.
        FailureRecord failure;
        ComPtr<IArchiveExtractCallbackT<L>> callback(new TestCallback<L>(*archive_.get(), password_, failure));
        constexpr Int32 testMode = 1;
        // Null indices with the count (UInt32)-1 select every item; test mode decodes the data
        // without writing anything.
        const HRESULT result = archive_->Extract(nullptr, static_cast<UInt32>(-1), testMode, callback.get());
        const std::string reason = failure.text();
        // A recorded reason wins over the overall result; success needs both no recorded reason
        // and S_OK_.
        if (!reason.empty())
            return shownPath_ + ": " + reason;
        if (result != S_OK_)
            return shownPath_ + ": " + describeResult(result);
        return {};
    }

private:
    ComPtr<IInArchiveT<L>> archive_;
    FailureRecord failure_;
    std::wstring password_;
    std::string shownPath_;
};

} // namespace

} // namespace detail

BitArchiveReader::BitArchiveReader(const Bit7zLibrary& library, const tstring& inArchive, const BitInFormat& format,
                                   const tstring& password)
{
    const detail::LoadedLibrary& loaded = *library.loaded_;
    const std::wstring widePassword = detail::toWide(password);
    // The password is converted to a wide string once, for whichever instantiation is chosen.
    if (loaded.virtualDestructor)
        archive_ = std::make_unique<detail::OpenArchiveT<detail::VirtualDestructorLayout>>(loaded, format.value(),
                                                                                           inArchive, widePassword);
    else
        archive_ = std::make_unique<detail::OpenArchiveT<detail::ComLayout>>(loaded, format.value(), inArchive,
                                                                             widePassword);
}

BitArchiveReader::~BitArchiveReader() = default;

std::uint32_t BitArchiveReader::itemsCount() const
{
    return archive_->itemsCount();
}

void BitArchiveReader::test() const
{
    // An empty text means the test passed; otherwise the text already begins with the archive's
    // path.
    const std::string failure = archive_->test();
    if (!failure.empty())
        throw BitException("归档校验失败 " + failure);
}

} // namespace bit7z
