#include <windows.h>

#include "platform/registry.h"

namespace platform::registry {
namespace {

HKEY Root(Hive hive) {
    return hive == Hive::currentUser ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
}

const wchar_t* W(const char16_t* text) {
    return reinterpret_cast<const wchar_t*>(text);
}

uint32_t Report(LSTATUS status) {
    SetLastError(static_cast<DWORD>(status));
    return static_cast<uint32_t>(status);
}

}  // namespace

uint32_t Key::Open(Hive hive, const char16_t* path, uint32_t access) {
    Close();
    HKEY key = nullptr;
    LSTATUS status = RegOpenKeyExW(Root(hive), W(path), 0, access, &key);
    if (status == ERROR_SUCCESS) m_handle = reinterpret_cast<intptr_t>(key);
    m_access = access;
    return Report(status);
}

uint32_t Key::Create(Hive hive, const char16_t* path, uint32_t access) {
    Close();
    HKEY key = nullptr;
    LSTATUS status =
        RegCreateKeyExW(Root(hive), W(path), 0, nullptr, 0, access, nullptr, &key, nullptr);
    if (status == ERROR_SUCCESS) m_handle = reinterpret_cast<intptr_t>(key);
    m_access = access;
    return Report(status);
}

void Key::Close() {
    if (m_handle == kClosed) return;
    RegCloseKey(reinterpret_cast<HKEY>(m_handle));
    m_handle = kClosed;
}

uint32_t Key::Query(const char16_t* name, uint32_t* type, uint8_t* data, uint32_t* size) const {
    if (m_handle == kClosed) return Report(ERROR_INVALID_HANDLE);
    DWORD valueType = 0;
    DWORD bytes = size ? *size : 0;
    LSTATUS status = RegQueryValueExW(reinterpret_cast<HKEY>(m_handle), W(name), nullptr,
                                      &valueType, data, size ? &bytes : nullptr);
    if (type) *type = valueType;
    if (size) *size = bytes;
    return Report(status);
}

uint32_t Key::Set(const char16_t* name, uint32_t type, const uint8_t* data, uint32_t size) {
    if (m_handle == kClosed) return Report(ERROR_INVALID_HANDLE);
    return Report(RegSetValueExW(reinterpret_cast<HKEY>(m_handle), W(name), 0, type, data, size));
}

uint32_t Key::Delete(const char16_t* name) {
    if (m_handle == kClosed) return Report(ERROR_INVALID_HANDLE);
    return Report(RegDeleteValueW(reinterpret_cast<HKEY>(m_handle), W(name)));
}

}  // namespace platform::registry
