#include <windows.h>

#include <ras.h>
#include <wininet.h>

#include "platform/proxy_options.h"

namespace platform::proxy_options {
namespace {

wchar_t* W(const char16_t* text) {
    return const_cast<wchar_t*>(reinterpret_cast<const wchar_t*>(text));
}

uint32_t LastOr(BOOL ok) {
    if (ok) {
        SetLastError(0);
        return 0;
    }
    DWORD error = GetLastError();
    return error ? error : ERROR_GEN_FAILURE;
}

void Take(wchar_t* value, bool& has, std::u16string& out) {
    has = value != nullptr;
    if (value) {
        out.assign(reinterpret_cast<const char16_t*>(value));
        GlobalFree(value);
    }
}

using EnumEntriesFn = DWORD(WINAPI*)(LPCWSTR, LPCWSTR, LPRASENTRYNAMEW, LPDWORD, LPDWORD);

class RasPhoneBook final : public PhoneBook {
  public:
    RasPhoneBook(HMODULE library, EnumEntriesFn enumEntries)
        : m_library(library), m_enumEntries(enumEntries) {}
    ~RasPhoneBook() override { FreeLibrary(m_library); }
    RasPhoneBook(const RasPhoneBook&) = delete;
    RasPhoneBook& operator=(const RasPhoneBook&) = delete;

    uint32_t EnumEntries(RasEntryName* entries, uint32_t* bytes, uint32_t* count) override {
        DWORD size = *bytes, found = 0;
        DWORD result = m_enumEntries(nullptr, nullptr, reinterpret_cast<LPRASENTRYNAMEW>(entries),
                                     &size, &found);
        *bytes = size;
        *count = found;
        return result;
    }

  private:
    HMODULE m_library;
    EnumEntriesFn m_enumEntries;
};

static_assert(sizeof(RASENTRYNAMEW) == sizeof(RasEntryName));

// Asks WinINet for `count` options of a connection (none: the LAN); allocates nothing of ours.
BOOL QueryItems(const char16_t* connection, INTERNET_PER_CONN_OPTIONW* items, DWORD count) {
    INTERNET_PER_CONN_OPTION_LISTW request = {};
    request.dwSize = sizeof request;
    request.pszConnection = connection ? W(connection) : nullptr;
    request.dwOptionCount = count;
    request.pOptions = items;
    DWORD size = sizeof request;
    return InternetQueryOptionW(nullptr, INTERNET_OPTION_PER_CONNECTION_OPTION, &request, &size);
}

}  // namespace

uint32_t Set(const char16_t* connection, const OptionTexts& options) {
    INTERNET_PER_CONN_OPTIONW list[4] = {};
    DWORD count = 0;
    list[count].dwOption = INTERNET_PER_CONN_FLAGS;
    list[count++].Value.dwValue = options.flags;
    if (options.server) {
        list[count].dwOption = INTERNET_PER_CONN_PROXY_SERVER;
        list[count++].Value.pszValue = W(options.server);
    }
    if (options.bypass) {
        list[count].dwOption = INTERNET_PER_CONN_PROXY_BYPASS;
        list[count++].Value.pszValue = W(options.bypass);
    }
    if (options.autoConfigUrl) {
        list[count].dwOption = INTERNET_PER_CONN_AUTOCONFIG_URL;
        list[count++].Value.pszValue = W(options.autoConfigUrl);
    }
    INTERNET_PER_CONN_OPTION_LISTW request = {};
    request.dwSize = sizeof request;
    request.pszConnection = connection ? W(connection) : nullptr;
    request.dwOptionCount = count;
    request.dwOptionError = 0;
    request.pOptions = list;
    return LastOr(InternetSetOptionW(nullptr, INTERNET_OPTION_PER_CONNECTION_OPTION, &request,
                                     sizeof request));
}

uint32_t QueryFlags(const char16_t* connection, uint32_t& flags) {
    uint32_t error = 0;
    for (DWORD option : {DWORD(INTERNET_PER_CONN_FLAGS), DWORD(INTERNET_PER_CONN_FLAGS_UI)}) {
        INTERNET_PER_CONN_OPTIONW item = {};
        item.dwOption = option;
        INTERNET_PER_CONN_OPTION_LISTW request = {};
        request.dwSize = sizeof request;
        request.pszConnection = connection ? W(connection) : nullptr;
        request.dwOptionCount = 1;
        request.pOptions = &item;
        DWORD size = sizeof request;
        error = LastOr(
            InternetQueryOptionW(nullptr, INTERNET_OPTION_PER_CONNECTION_OPTION, &request, &size));
        if (!error) {
            flags = item.Value.dwValue;
            return 0;
        }
    }
    return error;
}

uint32_t Query(const char16_t* connection, Options& options) {
    options = Options{};
    INTERNET_PER_CONN_OPTIONW items[4] = {};
    items[0].dwOption = INTERNET_PER_CONN_FLAGS;
    items[1].dwOption = INTERNET_PER_CONN_PROXY_SERVER;
    items[2].dwOption = INTERNET_PER_CONN_PROXY_BYPASS;
    items[3].dwOption = INTERNET_PER_CONN_AUTOCONFIG_URL;
    uint32_t error = LastOr(QueryItems(connection, items, 4));
    if (error) return error;
    options.flags = items[0].Value.dwValue;
    Take(items[1].Value.pszValue, options.hasServer, options.server);
    Take(items[2].Value.pszValue, options.hasBypass, options.bypass);
    Take(items[3].Value.pszValue, options.hasPac, options.autoConfigUrl);
    return 0;
}

bool PointsAt(const char16_t* connection, const char16_t* server) {
    INTERNET_PER_CONN_OPTIONW items[2] = {};
    items[0].dwOption = INTERNET_PER_CONN_FLAGS;
    items[1].dwOption = INTERNET_PER_CONN_PROXY_SERVER;
    if (!QueryItems(connection, items, 2)) return false;
    wchar_t* text = items[1].Value.pszValue;
    const bool ours = (items[0].Value.dwValue & PROXY_TYPE_PROXY) && text &&
                      CompareStringOrdinal(text, -1, reinterpret_cast<const wchar_t*>(server), -1,
                                           TRUE) == CSTR_EQUAL;
    if (text) GlobalFree(text);
    return ours;
}

uint32_t NotifySettingsChanged() {
    return LastOr(InternetSetOptionW(nullptr, INTERNET_OPTION_PROXY_SETTINGS_CHANGED, nullptr, 0));
}

uint32_t NotifyRefresh() {
    return LastOr(InternetSetOptionW(nullptr, INTERNET_OPTION_REFRESH, nullptr, 0));
}

std::unique_ptr<PhoneBook> PhoneBook::Load() {
    HMODULE library = LoadLibraryW(L"rasapi32.dll");
    if (!library) return nullptr;
    // Through void* so the compiler accepts the cast between function types.
    auto enumEntries = reinterpret_cast<EnumEntriesFn>(
        reinterpret_cast<void*>(GetProcAddress(library, "RasEnumEntriesW")));
    if (!enumEntries) {
        FreeLibrary(library);
        return nullptr;
    }
    return std::make_unique<RasPhoneBook>(library, enumEntries);
}

}  // namespace platform::proxy_options
