#pragma once

#include <cstdint>
#include <memory>
#include <string>

// The user's per-connection proxy options (the LAN's and each dial-up or VPN entry's), the two
// change notifications, and the names in the user's phone book. Calls return 0 or a Win32 error.
//   Windows: WinINet's INTERNET_OPTION_PER_CONNECTION_OPTION through InternetSetOptionW and
//            InternetQueryOptionW, INTERNET_OPTION_PROXY_SETTINGS_CHANGED and
//            INTERNET_OPTION_REFRESH; RasEnumEntriesW from "rasapi32.dll", loaded at run time.
//   POSIX:   the registry of platform/registry.h. Setting the LAN's options writes what Windows
//            writes under the user's "...\Internet Settings" key: "ProxyEnable" (1 when the flags
//            hold kProxy, else 0), "ProxyServer" and "ProxyOverride" when given, "AutoConfigURL"
//            when given (an empty one is deleted). The flags, and every option of a dial-up
//            entry, are kept under "...\Internet Settings\Connections" as values named after
//            the option and the connection ("flags@" for the LAN, "flags@ras:NAME" for an
//            entry; one flags value answers for both flag options); an entry's empty text is
//            kept as no value, and an entry whose flags value is not a number cannot be read
//            (13, ERROR_INVALID_DATA). The notifications always succeed. The phone book is the
//            file "phonebook.txt" beside the registry's hive folders, one UTF-8 entry name per
//            line; without that file there is no phone-book library, as on a system without
//            remote access support. Something there that is not a file (a folder) makes every
//            enumeration fail with 621 (ERROR_CANNOT_OPEN_PHONEBOOK).
namespace platform::proxy_options {

inline constexpr uint32_t kDirect = 1;        // PROXY_TYPE_DIRECT
inline constexpr uint32_t kProxy = 2;         // PROXY_TYPE_PROXY
inline constexpr uint32_t kAutoProxyUrl = 4;  // PROXY_TYPE_AUTO_PROXY_URL
inline constexpr uint32_t kAutoDetect = 8;    // PROXY_TYPE_AUTO_DETECT

// A present option with an empty text sets the option to an empty text; an absent one is left
// as the connection has it.
struct Options {
    uint32_t flags = kDirect;
    bool hasServer = false;
    std::u16string server;
    bool hasBypass = false;
    std::u16string bypass;
    bool hasPac = false;
    std::u16string autoConfigUrl;
};

// The same options as NUL-terminated texts the caller keeps, null for an absent one.
struct OptionTexts {
    uint32_t flags = kDirect;
    const char16_t* server = nullptr;
    const char16_t* bypass = nullptr;
    const char16_t* autoConfigUrl = nullptr;
};

// `connection` null for the LAN, else an entry's NUL-terminated name. One call with the flags
// first, then the server, the bypass list and the automatic-configuration address when present.
// The form with `OptionTexts` allocates nothing, so a crashed process may use it (on POSIX it
// makes only async-signal-safe calls).
uint32_t Set(const char16_t* connection, const OptionTexts& options);
inline uint32_t Set(const char16_t* connection, const Options& options) {
    return Set(connection,
               OptionTexts{options.flags, options.hasServer ? options.server.c_str() : nullptr,
                           options.hasBypass ? options.bypass.c_str() : nullptr,
                           options.hasPac ? options.autoConfigUrl.c_str() : nullptr});
}
// The connection's flags as the user set them: INTERNET_PER_CONN_FLAGS_UI, else (a system
// without it) INTERNET_PER_CONN_FLAGS. `Set` writes them back as INTERNET_PER_CONN_FLAGS.
uint32_t QueryFlags(const char16_t* connection, uint32_t& flags);
// All four options, the flags read as `QueryFlags` reads them; a text the connection does not
// have is absent.
uint32_t Query(const char16_t* connection, Options& options);
// Whether the connection's proxy is on (its flags read as `QueryFlags` reads them) and its server
// is `server` (ASCII letters in either case): false too when it cannot be read. Allocates nothing
// of its own (on POSIX it makes only async-signal-safe calls), so a crashed process may ask it.
bool PointsAt(const char16_t* connection, const char16_t* server);

uint32_t NotifySettingsChanged();
uint32_t NotifyRefresh();

// One record of RasEnumEntriesW's buffer (RASENTRYNAMEW).
struct RasEntryName {
    uint32_t dwSize;
    char16_t szEntryName[257];
    uint32_t dwFlags;
    char16_t szPhonebookPath[261];
};
static_assert(sizeof(RasEntryName) == 1048);

inline constexpr uint32_t kBufferTooSmall = 603;  // ERROR_BUFFER_TOO_SMALL

// The phone-book library. Loaded at its first use and kept for the rest of the process: a status
// poll asks for the names every second.
class PhoneBook {
  public:
    virtual ~PhoneBook() = default;
    // Null when the library or its RasEnumEntriesW is missing.
    static std::unique_ptr<PhoneBook> Load();
    // As RasEnumEntriesW without a phone-book path: `bytes` holds the buffer's size and receives
    // the size needed (603 when it does not fit); the first record's dwSize must be 1048.
    virtual uint32_t EnumEntries(RasEntryName* entries, uint32_t* bytes, uint32_t* count) = 0;
};

}  // namespace platform::proxy_options
