#include "loadedlibrary.hpp"

#include <bit7z/bit7zlibrary.hpp>
#include <bit7z/bitexception.hpp>

namespace bit7z {

namespace {

using detail::LoadedLibrary;

// Libraries from 7-Zip 23 on say which IUnknown layout they were built with; older ones
// (p7zip) have no GetModuleProp and use the virtual destructor wherever it was possible.
bool usesVirtualDestructor(void* module)
{
    const auto getModuleProp =
        reinterpret_cast<detail::GetModulePropFunc>(detail::moduleSymbol(module, "GetModuleProp"));
    if (!getModuleProp)
        return detail::platformMayUseVirtualDestructor();
    detail::PropVariant value{};
    if (getModuleProp(detail::kModuleInterfaceType, &value) != detail::S_OK_ || value.vt != detail::VT_UI4_)
        return false;
    return value.ulVal != 0;
}

// "major.minor" as 7-Zip writes its versions (minor with two digits); empty when the library does not say.
std::string versionOf(void* module)
{
    const auto getModuleProp =
        reinterpret_cast<detail::GetModulePropFunc>(detail::moduleSymbol(module, "GetModuleProp"));
    detail::PropVariant value{};
    if (!getModuleProp || getModuleProp(detail::kModuleVersion, &value) != detail::S_OK_ || value.vt != detail::VT_UI4_)
        return {};
    const unsigned minor = value.ulVal & 0xFFFF;
    return std::to_string(value.ulVal >> 16) + (minor < 10 ? ".0" : ".") + std::to_string(minor);
}

} // namespace

Bit7zLibrary::Bit7zLibrary(const tstring& libraryPath) : loaded_(std::make_unique<LoadedLibrary>())
{
    const std::string shownPath = detail::toUtf8(libraryPath);
    std::string error;
    loaded_->module = detail::openModule(libraryPath, error);
    if (!loaded_->module)
        throw BitException("无法加载 7-Zip 库 " + shownPath + ": " + error);

    loaded_->createObject =
        reinterpret_cast<detail::CreateObjectFunc>(detail::moduleSymbol(loaded_->module.get(), "CreateObject"));
    if (!loaded_->createObject)
        throw BitException("不是 7-Zip 库(缺少 CreateObject): " + shownPath);

    loaded_->virtualDestructor = usesVirtualDestructor(loaded_->module.get());
    loaded_->version = versionOf(loaded_->module.get());
}

std::string Bit7zLibrary::version() const
{
    return loaded_->version;
}

Bit7zLibrary::~Bit7zLibrary() = default;

} // namespace bit7z
