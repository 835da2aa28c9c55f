#pragma once
// The IUnknown part of every object handed to 7-Zip's library, written once: reference counting
// (the library may release from its own threads) and QueryInterface over the interfaces an object
// implements and the ones they extend.

#include "sevenzip.hpp"

#include <type_traits>

namespace bit7z::detail {

// True when Interface is iid or extends the interface iid names.
template <class Interface>
bool implementsInterface(const Guid& iid)
{
    if (iid == Interface::iid)
        return true;
    if constexpr (std::is_void_v<typename Interface::Base>)
        return false;
    else
        return implementsInterface<typename Interface::Base>(iid);
}

// Derived implements Interfaces...; the first one also answers for IUnknown. Objects are created with
// new and one reference, which the creator hands on (for example to a ComPtr).
template <class Derived, class... Interfaces>
class ComObject : public Interfaces...
{
public:
    HRESULT BIT7Z_STDCALL QueryInterface(const Guid& iid, void** object) override
    {
        *object = nullptr;
        // The first interface that matches answers; IUnknown matches the first one.
        ((*object == nullptr && implementsInterface<Interfaces>(iid) ? (*object = static_cast<Interfaces*>(this))
                                                                     : nullptr),
         ...);
        if (*object == nullptr)
            return E_NOINTERFACE_;
        AddRef();
        return S_OK_;
    }

    UInt32 BIT7Z_STDCALL AddRef() override { return ++refs_; }

    UInt32 BIT7Z_STDCALL Release() override
    {
        const UInt32 left = --refs_;
        if (left == 0)
            delete static_cast<Derived*>(this);
        return left;
    }

protected:
    ComObject() = default;

private:
    std::atomic<UInt32> refs_{1};
};

} // namespace bit7z::detail
