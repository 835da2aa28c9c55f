/*
 * Describes, as plain C++ types, what is needed to call into 7-Zip's library: result codes,
 * interface and class ids, the property value type, and abstract interfaces whose vtable order
 * must match the library's. A CreateObjectFunc makes an object from a format's class id and an
 * interface id; a ComPtr keeps its reference and releases it. The iid and Base each interface
 * declares let ComObject answer QueryInterface for an interface and every one it extends.
 */
#pragma once
// The binary interface of 7-Zip's shared library: its GUIDs, PROPVARIANT and the COM-style
// interfaces used to write and to test an archive. The layout of IUnknown differs between builds of the library
// (see LoadedLibrary::virtualDestructor), so every interface is a template over that layout.

#include <atomic>
#include <cstdint>
#include <cstring>

#ifdef _WIN32
// The library's exports and interface methods use stdcall on Windows, and a mismatch would corrupt
// the stack on 32-bit builds; elsewhere the default convention applies.
#define BIT7Z_STDCALL __stdcall
#else
#define BIT7Z_STDCALL
#endif

namespace bit7z::detail {

using HRESULT = std::int32_t;
using UInt32 = std::uint32_t;
using Int32 = std::int32_t;
using UInt64 = std::uint64_t;
using Int64 = std::int64_t;
using PROPID = std::uint32_t;
using BSTR = wchar_t*;

constexpr HRESULT S_OK_ = 0;
// The failure codes are written as unsigned and cast, since their high bit makes them negative as
// a signed HRESULT.
constexpr HRESULT E_NOINTERFACE_ = static_cast<HRESULT>(0x80004002u);
constexpr HRESULT E_ABORT_ = static_cast<HRESULT>(0x80004004u);
constexpr HRESULT E_FAIL_ = static_cast<HRESULT>(0x80004005u);
constexpr HRESULT E_OUTOFMEMORY_ = static_cast<HRESULT>(0x8007000Eu);
constexpr HRESULT E_INVALIDARG_ = static_cast<HRESULT>(0x80070057u);

// Laid out like Windows' GUID: 16 bytes with no padding, so memcmp below compares the whole id.
struct Guid {
    std::uint32_t data1;
    std::uint16_t data2;
    std::uint16_t data3;
    std::uint8_t data4[8];
};

inline bool operator==(const Guid& a, const Guid& b)
{
    return std::memcmp(&a, &b, sizeof(Guid)) == 0;
}

constexpr Guid IID_IUnknown_{0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

// 7-Zip's interface ids share one pattern: group and interface number in the fourth part.
constexpr Guid sevenZipIid(std::uint8_t group, std::uint8_t number)
{
    // Example: sevenZipIid(0x06, 0xA0), the IOutArchive id, has fourth part {0, 0, 0, 0x06, 0,
    // 0xA0, 0, 0}.
    return {0x23170F69, 0x40C1, 0x278A, {0x00, 0x00, 0x00, group, 0x00, number, 0x00, 0x00}};
}

// The class id of an archive handler carries the format's id.
constexpr Guid formatClassId(std::uint8_t formatId)
{
    // The format's id goes in the sixth byte of the fourth part; class ids of different formats
    // differ only there.
    return {0x23170F69, 0x40C1, 0x278A, {0x10, 0x00, 0x00, 0x01, 0x10, formatId, 0x00, 0x00}};
}

constexpr Guid IID_IProgress_ = sevenZipIid(0x00, 0x05);
constexpr Guid IID_ISequentialInStream_ = sevenZipIid(0x03, 0x01);
constexpr Guid IID_ISequentialOutStream_ = sevenZipIid(0x03, 0x02);
constexpr Guid IID_IInStream_ = sevenZipIid(0x03, 0x03);
constexpr Guid IID_IOutStream_ = sevenZipIid(0x03, 0x04);
constexpr Guid IID_ICryptoGetTextPassword_ = sevenZipIid(0x05, 0x10);
constexpr Guid IID_ICryptoGetTextPassword2_ = sevenZipIid(0x05, 0x11);
constexpr Guid IID_IArchiveOpenCallback_ = sevenZipIid(0x06, 0x10);
constexpr Guid IID_IArchiveExtractCallback_ = sevenZipIid(0x06, 0x20);
constexpr Guid IID_IInArchive_ = sevenZipIid(0x06, 0x60);
constexpr Guid IID_IArchiveUpdateCallback_ = sevenZipIid(0x06, 0x80);
constexpr Guid IID_IOutArchive_ = sevenZipIid(0x06, 0xA0);

// The variant types used here, with the numbers PROPVARIANT gives them; vt says which union member
// holds the value.
enum VarType : std::uint16_t { VT_EMPTY_ = 0, VT_BSTR_ = 8, VT_BOOL_ = 11, VT_UI4_ = 19, VT_UI8_ = 21, VT_FILETIME_ = 64 };

// Mirrors PROPVARIANT: the type tag and three reserved words fill the first 8 bytes and the value
// starts at offset 8; filetime splits a FILETIME into its low and high 32 bits.
struct PropVariant {
    std::uint16_t vt;
    std::uint16_t reserved1;
    std::uint16_t reserved2;
    std::uint16_t reserved3;
    union {
        std::int16_t boolVal;
        std::uint32_t ulVal;
        std::uint64_t uhVal;
        BSTR bstrVal;
        struct {
            std::uint32_t low;
            std::uint32_t high;
        } filetime;
    };
};
static_assert(sizeof(PropVariant) == 8 + sizeof(std::uint64_t), "PROPVARIANT is 16 bytes on 64-bit");

// Item properties the archive handler asks for.
enum PropertyId : PROPID {
    // The numbers must match the library's own, since the handler asks GetProperty for them by
    // number.
    kpidPath = 3,
    kpidIsDir = 6,
    kpidSize = 7,
    kpidAttrib = 9,
    kpidCTime = 10,
    kpidATime = 11,
    kpidMTime = 12,
    kpidIsAnti = 21,
};

// Module properties exported through GetModuleProp.
enum ModulePropertyId : PROPID { kModuleInterfaceType = 0, kModuleVersion = 1 };

// The two layouts of IUnknown: Windows COM, and p7zip's with a virtual destructor after Release.
struct ComLayout {};
// Empty tags that only select an IUnknownT specialization.
struct VirtualDestructorLayout {};

template <class Layout>
struct IUnknownT;

// Every interface names its id and the interface it extends, so that QueryInterface is written once
// (see ComObject).
template <>
struct IUnknownT<ComLayout> {
    // Base = void ends the chain implementsInterface walks, so every id check ends at IUnknown.
    static constexpr Guid iid = IID_IUnknown_;
    using Base = void;
    // These methods' order is the vtable order the library calls by; reordering a method in any
    // interface breaks calls.
    virtual HRESULT BIT7Z_STDCALL QueryInterface(const Guid& iid, void** object) = 0;
    virtual UInt32 BIT7Z_STDCALL AddRef() = 0;
    virtual UInt32 BIT7Z_STDCALL Release() = 0;
};

template <>
struct IUnknownT<VirtualDestructorLayout> {
    static constexpr Guid iid = IID_IUnknown_;
    using Base = void;
    virtual HRESULT BIT7Z_STDCALL QueryInterface(const Guid& iid, void** object) = 0;
    virtual UInt32 BIT7Z_STDCALL AddRef() = 0;
    virtual UInt32 BIT7Z_STDCALL Release() = 0;
    // The destructor takes vtable slots after Release, which moves every method of every derived
    // interface; only libraries built with this layout may be called through it.
    virtual ~IUnknownT() = default;
};

template <class L>
struct ISequentialInStreamT : IUnknownT<L> {
    static constexpr Guid iid = IID_ISequentialInStream_;
    using Base = IUnknownT<L>;
    virtual HRESULT BIT7Z_STDCALL Read(void* data, UInt32 size, UInt32* processedSize) = 0;
};

template <class L>
struct IInStreamT : ISequentialInStreamT<L> {
    // Derived interfaces add their methods after their base's, so each vtable continues its
    // base's.
    static constexpr Guid iid = IID_IInStream_;
    using Base = ISequentialInStreamT<L>;
    // seekOrigin uses the numbering of NativeFile::seek: 0 begin, 1 current, 2 end.
    virtual HRESULT BIT7Z_STDCALL Seek(Int64 offset, UInt32 seekOrigin, UInt64* newPosition) = 0;
};

template <class L>
struct ISequentialOutStreamT : IUnknownT<L> {
    static constexpr Guid iid = IID_ISequentialOutStream_;
    using Base = IUnknownT<L>;
    virtual HRESULT BIT7Z_STDCALL Write(const void* data, UInt32 size, UInt32* processedSize) = 0;
};

template <class L>
struct IOutStreamT : ISequentialOutStreamT<L> {
    static constexpr Guid iid = IID_IOutStream_;
    using Base = ISequentialOutStreamT<L>;
    virtual HRESULT BIT7Z_STDCALL Seek(Int64 offset, UInt32 seekOrigin, UInt64* newPosition) = 0;
    virtual HRESULT BIT7Z_STDCALL SetSize(UInt64 newSize) = 0;
};

template <class L>
struct IProgressT : IUnknownT<L> {
    static constexpr Guid iid = IID_IProgress_;
    using Base = IUnknownT<L>;
    virtual HRESULT BIT7Z_STDCALL SetTotal(UInt64 total) = 0;
    virtual HRESULT BIT7Z_STDCALL SetCompleted(const UInt64* completeValue) = 0;
};

template <class L>
struct IArchiveUpdateCallbackT : IProgressT<L> {
    static constexpr Guid iid = IID_IArchiveUpdateCallback_;
    using Base = IProgressT<L>;
    // GetUpdateItemInfo, GetProperty and GetStream are asked by item index, from 0 up to the
    // numItems given to UpdateItems.
    virtual HRESULT BIT7Z_STDCALL GetUpdateItemInfo(UInt32 index, Int32* newData, Int32* newProps,
                                                    UInt32* indexInArchive) = 0;
    virtual HRESULT BIT7Z_STDCALL GetProperty(UInt32 index, PROPID propId, PropVariant* value) = 0;
    virtual HRESULT BIT7Z_STDCALL GetStream(UInt32 index, ISequentialInStreamT<L>** inStream) = 0;
    virtual HRESULT BIT7Z_STDCALL SetOperationResult(Int32 operationResult) = 0;
};

template <class L>
struct ICryptoGetTextPassword2T : IUnknownT<L> {
    static constexpr Guid iid = IID_ICryptoGetTextPassword2_;
    using Base = IUnknownT<L>;
    // The password goes back as a BSTR the library frees, hence allocateString in system.hpp.
    virtual HRESULT BIT7Z_STDCALL CryptoGetTextPassword2(Int32* passwordIsDefined, BSTR* password) = 0;
};

template <class L>
struct IOutArchiveT : IUnknownT<L> {
    static constexpr Guid iid = IID_IOutArchive_;
    using Base = IUnknownT<L>;
    // The new archive is written to outStream, and the callback supplies each of the numItems
    // items.
    virtual HRESULT BIT7Z_STDCALL UpdateItems(ISequentialOutStreamT<L>* outStream, UInt32 numItems,
                                              IArchiveUpdateCallbackT<L>* updateCallback) = 0;
    virtual HRESULT BIT7Z_STDCALL GetFileTimeType(UInt32* type) = 0;
};

template <class L>
struct ICryptoGetTextPasswordT : IUnknownT<L> {
    static constexpr Guid iid = IID_ICryptoGetTextPassword_;
    using Base = IUnknownT<L>;
    virtual HRESULT BIT7Z_STDCALL CryptoGetTextPassword(BSTR* password) = 0;
};

template <class L>
struct IArchiveOpenCallbackT : IUnknownT<L> {
    static constexpr Guid iid = IID_IArchiveOpenCallback_;
    using Base = IUnknownT<L>;
    virtual HRESULT BIT7Z_STDCALL SetTotal(const UInt64* files, const UInt64* bytes) = 0;
    virtual HRESULT BIT7Z_STDCALL SetCompleted(const UInt64* files, const UInt64* bytes) = 0;
};

// What the handler wants from an item's stream in Extract: written out, only tested, or skipped.
enum AskMode : Int32 { kAskExtract = 0, kAskTest = 1, kAskSkip = 2 };
// The result of one item: kOperationOk, or why it failed (unsupported method, data or CRC error, ...).
constexpr Int32 kOperationOk = 0;

template <class L>
struct IArchiveExtractCallbackT : IProgressT<L> {
    static constexpr Guid iid = IID_IArchiveExtractCallback_;
    using Base = IProgressT<L>;
    // GetStream and PrepareOperation receive an AskMode; SetOperationResult receives kOperationOk
    // or a failure code.
    virtual HRESULT BIT7Z_STDCALL GetStream(UInt32 index, ISequentialOutStreamT<L>** outStream,
                                            Int32 askExtractMode) = 0;
    virtual HRESULT BIT7Z_STDCALL PrepareOperation(Int32 askExtractMode) = 0;
    virtual HRESULT BIT7Z_STDCALL SetOperationResult(Int32 operationResult) = 0;
};

template <class L>
struct IInArchiveT : IUnknownT<L> {
    static constexpr Guid iid = IID_IInArchive_;
    using Base = IUnknownT<L>;
    virtual HRESULT BIT7Z_STDCALL Open(IInStreamT<L>* stream, const UInt64* maxCheckStartPosition,
                                       IArchiveOpenCallbackT<L>* openCallback) = 0;
    virtual HRESULT BIT7Z_STDCALL Close() = 0;
    virtual HRESULT BIT7Z_STDCALL GetNumberOfItems(UInt32* numItems) = 0;
    virtual HRESULT BIT7Z_STDCALL GetProperty(UInt32 index, PROPID propId, PropVariant* value) = 0;
    // A nonzero testMode checks items without writing them; indices select the items by number.
    virtual HRESULT BIT7Z_STDCALL Extract(const UInt32* indices, UInt32 numItems, Int32 testMode,
                                          IArchiveExtractCallbackT<L>* extractCallback) = 0;
    // GetArchiveProperty and the property lists follow; they are never called here.
};

using CreateObjectFunc = HRESULT(BIT7Z_STDCALL*)(const Guid* classId, const Guid* iid, void** object);
using GetModulePropFunc = HRESULT(BIT7Z_STDCALL*)(PROPID propId, PropVariant* value);

// Owns one reference to an object of the library.
template <class T>
class ComPtr
{
public:
    ComPtr() = default;
    // Takes over a reference the caller already holds, such as the one a new ComObject starts
    // with; no AddRef is made.
    explicit ComPtr(T* object) : object_(object) {}
    ~ComPtr()
    {
        // Releases once; copying is deleted so that no two ComPtr release one reference.
        if (object_)
            object_->Release();
    }
    ComPtr(const ComPtr&) = delete;
    ComPtr& operator=(const ComPtr&) = delete;

    T* get() const { return object_; }
    T* operator->() const { return object_; }
    // Lets CreateObjectFunc or QueryInterface store a new pointer with its reference; a pointer
    // already held is overwritten without Release, so it is meant for an empty ComPtr.
    void** out() { return reinterpret_cast<void**>(&object_); }

private:
    T* object_ = nullptr;
};

} // namespace bit7z::detail
