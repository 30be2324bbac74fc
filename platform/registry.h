#pragma once

#include <cstdint>

// The registry: the user's and the machine's keys, with typed values. Every call returns 0 or a
// Win32 error (2 for a missing key or value, 5 for a right the key was not opened with, 234 when
// the buffer is too small) and sets platform::errors::Last() to it.
//
// Nothing in `Key` allocates, locks or touches anything but the key's own storage, so its calls are
// fit for a crashed process: names and paths are NUL-terminated and the handle lives in `Key`.
//   Windows: RegOpenKeyExW, RegCreateKeyExW, RegQueryValueExW, RegSetValueExW, RegDeleteValueW,
//            RegCloseKey on HKEY_CURRENT_USER and HKEY_LOCAL_MACHINE.
//   POSIX:   a folder per hive under $XDG_CONFIG_HOME/Halvenor/registry (else
//            $HOME/.config/Halvenor/registry): "HKCU" and "HKLM", which tests fill. A key is a
//            folder per path element, a value is one file holding its type (4 bytes, little
//            endian) and then its data. Names are matched without regard to ASCII case, as
//            Windows does: elements and value names are stored in lower case, with "/", "%",
//            control bytes and a leading "." written as "%XX"; a value's file name begins with
//            "=" ("=" alone is the default value). A value is replaced by writing a temporary
//            file named after the value and the process and renaming it over the old one, so a
//            reader never sees half a value and two processes never lose each other's writes.
//            Every key exists: opening one makes its folder, as the keys this program reads
//            always exist on Windows. Keys and values are made readable by the user alone (0700,
//            0600). A key may refuse changes as one whose access list lets the user only read it
//            (security software, a policy): a file ".readonly" in its folder makes every Set and
//            Delete of its values fail with 5, a file named "!" and a value's file name those of
//            that value alone. Only async-signal-safe calls are used.
namespace platform::registry {

enum class Hive { currentUser, localMachine };

// Access rights, as Win32 spells them.
inline constexpr uint32_t kQueryValue = 0x0001;
inline constexpr uint32_t kSetValue = 0x0002;

// Value types.
inline constexpr uint32_t kTypeNone = 0;
inline constexpr uint32_t kTypeString = 1;        // REG_SZ
inline constexpr uint32_t kTypeExpandString = 2;  // REG_EXPAND_SZ
inline constexpr uint32_t kTypeBinary = 3;        // REG_BINARY
inline constexpr uint32_t kTypeDword = 4;         // REG_DWORD
inline constexpr uint32_t kTypeDwordBigEndian = 5;
inline constexpr uint32_t kTypeMultiString = 7;
inline constexpr uint32_t kTypeQword = 11;

inline constexpr uint32_t kMoreData = 234;

// An open key; closed when it goes (or by Close). Not copyable.
class Key {
  public:
    Key() = default;
    ~Key() { Close(); }
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;

    // An existing key (RegOpenKeyExW).
    uint32_t Open(Hive hive, const char16_t* path, uint32_t access);
    // The key, created with its missing parents (RegCreateKeyExW, no class, options 0).
    uint32_t Create(Hive hive, const char16_t* path, uint32_t access);
    bool IsOpen() const { return m_handle != kClosed; }
    void Close();

    // As RegQueryValueExW: `type` and `data` may be null; `size` holds the buffer's size in bytes
    // and receives the value's (234 when the buffer is too small, the size then the one needed).
    uint32_t Query(const char16_t* name, uint32_t* type, uint8_t* data, uint32_t* size) const;
    // As RegSetValueExW.
    uint32_t Set(const char16_t* name, uint32_t type, const uint8_t* data, uint32_t size);
    // As RegDeleteValueW: 2 when there is no such value.
    uint32_t Delete(const char16_t* name);

  private:
    static constexpr intptr_t kClosed = -1;
    intptr_t m_handle = kClosed;  // HKEY on Windows, the key folder's descriptor on POSIX
    uint32_t m_access = 0;
};

// Whether a key's values or its list of subkeys may have changed since the watch was armed (not
// the subkeys' own values). "May": a watch that cannot tell says changed. Not copyable.
//   Windows: RegNotifyChangeKeyValueW (names and last-set, not the subtree, thread-agnostic where
//            the system has it) signalling an event; armed again on a newly opened key.
//   POSIX:   inotify on the key's folder (made when missing, as keys are here).
class KeyWatch {
  public:
    KeyWatch() = default;
    ~KeyWatch() { Close(); }
    KeyWatch(const KeyWatch&) = delete;
    KeyWatch& operator=(const KeyWatch&) = delete;

    // Starts watching anew, forgetting what was seen before: a change made after this returns
    // shows in `Changed`. False when the key cannot be watched.
    bool Arm(Hive hive, const char16_t* path);
    // True when the key changed since `Arm`, or when the watch is not armed or lost track. Stays
    // true until armed again.
    bool Changed();
    void Close();

  private:
    static constexpr intptr_t kClosed = -1;
    intptr_t m_key = kClosed;    // Windows: the HKEY
    intptr_t m_event = kClosed;  // Windows: the event; POSIX: the inotify descriptor
    bool m_changed = true;
};

}  // namespace platform::registry
