/*
 * Wraps registry keys and change notification in objects that hold their handles as integers, with
 * kClosed for none. A Key is opened or created first, and its reads and writes then go through
 * that handle. A KeyWatch is armed on a path and polled through Changed. Key results pass through
 * Report, so the returned status and the thread's last error agree.
 */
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

// Registry calls return their status and needn't set the last error, so it is copied there for
// callers that read it afterwards.
uint32_t Report(LSTATUS status) {
    SetLastError(static_cast<DWORD>(status));
    return static_cast<uint32_t>(status);
}

}  // namespace

// Closes the previous key first, so after a failure the object is closed and no longer refers to
// the old key.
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

// `size` goes in as the capacity of `data` in bytes and comes out as the value's size. With null
// `data` the call only measures; with too small a buffer it returns ERROR_MORE_DATA and the size
// needed.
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

// Watches the key's own values and direct subkeys, not the deeper tree. One arming reports one
// change; Arm must be called again to see the next.
bool KeyWatch::Arm(Hive hive, const char16_t* path) {
    Close();
    HKEY key = nullptr;
    if (RegOpenKeyExW(Root(hive), W(path), 0, KEY_NOTIFY, &key) != ERROR_SUCCESS) return false;
    // Manual reset, so a poll that sees the signal doesn't consume it.
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!event) {
        RegCloseKey(key);
        return false;
    }
    m_key = reinterpret_cast<intptr_t>(key);
    m_event = reinterpret_cast<intptr_t>(event);
    constexpr DWORD kFilter = REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_LAST_SET;
    // Without the thread-agnostic flag (before Windows 8) the arming thread's end signals the
    // event: a change read for nothing, never one missed.
    if (RegNotifyChangeKeyValue(key, FALSE, kFilter | REG_NOTIFY_THREAD_AGNOSTIC, event, TRUE) !=
            ERROR_SUCCESS &&
        RegNotifyChangeKeyValue(key, FALSE, kFilter, event, TRUE) != ERROR_SUCCESS) {
        Close();
        return false;
    }
    m_changed = false;
    return true;
}

bool KeyWatch::Changed() {
    // A closed or never armed watch counts as changed, which makes the caller read again rather
    // than trust old values.
    if (m_changed || m_event == kClosed) return true;
    // The zero timeout makes this a poll; a failed wait also counts as changed.
    if (WaitForSingleObject(reinterpret_cast<HANDLE>(m_event), 0) != WAIT_TIMEOUT) m_changed = true;
    return m_changed;
}

void KeyWatch::Close() {
    // Closing the key ends its notification.
    if (m_key != kClosed) RegCloseKey(reinterpret_cast<HKEY>(m_key));
    // Closed after the key, whose pending notification still refers to the event.
    if (m_event != kClosed) CloseHandle(reinterpret_cast<HANDLE>(m_event));
    m_key = kClosed;
    m_event = kClosed;
    m_changed = true;
}

}  // namespace platform::registry
