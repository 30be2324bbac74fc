#include <windows.h>

#include <ras.h>
#include <wininet.h>

#include <atomic>

#include "platform/proxy_options.h"
#include "platform/win/proxy_options_win.h"
#include "platform/win/system_library.h"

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
    explicit RasPhoneBook(EnumEntriesFn enumEntries) : m_enumEntries(enumEntries) {}

    uint32_t EnumEntries(RasEntryName* entries, uint32_t* bytes, uint32_t* count) override {
        DWORD size = *bytes, found = 0;
        DWORD result = m_enumEntries(nullptr, nullptr, reinterpret_cast<LPRASENTRYNAMEW>(entries),
                                     &size, &found);
        *bytes = size;
        *count = found;
        return result;
    }

  private:
    EnumEntriesFn m_enumEntries;
};

// Loaded once and kept: the status poll asks for the names every second, and loading and
// unloading the library and its dependencies each time would cost more than the question.
std::atomic<EnumEntriesFn> g_enumEntries{nullptr};

static_assert(sizeof(RASENTRYNAMEW) == sizeof(RasEntryName));

std::atomic<win::QueryOptionFn> g_queryOption{nullptr};

// Asks WinINet for `count` options of a connection (none: the LAN); allocates nothing of ours.
uint32_t QueryItems(const char16_t* connection, INTERNET_PER_CONN_OPTIONW* items, DWORD count) {
    INTERNET_PER_CONN_OPTION_LISTW request = {};
    request.dwSize = sizeof request;
    request.pszConnection = connection ? W(connection) : nullptr;
    request.dwOptionCount = count;
    request.pOptions = items;
    DWORD size = sizeof request;
    win::QueryOptionFn query = g_queryOption.load(std::memory_order_relaxed);
    if (!query) query = InternetQueryOptionW;
    return LastOr(query(nullptr, INTERNET_OPTION_PER_CONNECTION_OPTION, &request, &size));
}

// _FLAGS_UI holds "Automatically detect settings" as the user set it, which _FLAGS need not;
// a system without it (before Internet Explorer 8, Wine) fails it and is asked for _FLAGS.
// Asked alone: a list that fails on one option may still have allocated the texts in it.
uint32_t QueryFlagsItem(const char16_t* connection, uint32_t& flags) {
    uint32_t error = 0;
    for (DWORD option : {DWORD(INTERNET_PER_CONN_FLAGS_UI), DWORD(INTERNET_PER_CONN_FLAGS)}) {
        INTERNET_PER_CONN_OPTIONW item = {};
        item.dwOption = option;
        error = QueryItems(connection, &item, 1);
        if (!error) {
            flags = item.Value.dwValue;
            return 0;
        }
    }
    return error;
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
    return QueryFlagsItem(connection, flags);
}

uint32_t Query(const char16_t* connection, Options& options) {
    options = Options{};
    uint32_t flags = 0;
    if (uint32_t error = QueryFlagsItem(connection, flags)) return error;
    INTERNET_PER_CONN_OPTIONW items[3] = {};
    items[0].dwOption = INTERNET_PER_CONN_PROXY_SERVER;
    items[1].dwOption = INTERNET_PER_CONN_PROXY_BYPASS;
    items[2].dwOption = INTERNET_PER_CONN_AUTOCONFIG_URL;
    if (uint32_t error = QueryItems(connection, items, 3)) return error;
    options.flags = flags;
    Take(items[0].Value.pszValue, options.hasServer, options.server);
    Take(items[1].Value.pszValue, options.hasBypass, options.bypass);
    Take(items[2].Value.pszValue, options.hasPac, options.autoConfigUrl);
    return 0;
}

bool PointsAt(const char16_t* connection, const char16_t* server) {
    uint32_t flags = 0;
    if (QueryFlagsItem(connection, flags) || !(flags & PROXY_TYPE_PROXY)) return false;
    INTERNET_PER_CONN_OPTIONW item = {};
    item.dwOption = INTERNET_PER_CONN_PROXY_SERVER;
    if (QueryItems(connection, &item, 1)) return false;
    wchar_t* text = item.Value.pszValue;
    const bool ours =
        text && CompareStringOrdinal(text, -1, reinterpret_cast<const wchar_t*>(server), -1,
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

win::QueryOptionFn win::ReplaceQueryOptionForTest(win::QueryOptionFn query) {
    return g_queryOption.exchange(query);
}

std::unique_ptr<PhoneBook> PhoneBook::Load() {
    if (EnumEntriesFn kept = g_enumEntries.load()) return std::make_unique<RasPhoneBook>(kept);
    HMODULE library = platform::win::LoadSystemLibrary(L"rasapi32.dll");
    if (!library) return nullptr;
    // Through void* so the compiler accepts the cast between function types.
    auto enumEntries = reinterpret_cast<EnumEntriesFn>(
        reinterpret_cast<void*>(GetProcAddress(library, "RasEnumEntriesW")));
    if (!enumEntries) {
        FreeLibrary(library);
        return nullptr;
    }
    // Two first uses at once load it twice; the second reference is never released either.
    g_enumEntries.store(enumEntries);
    return std::make_unique<RasPhoneBook>(enumEntries);
}

}  // namespace platform::proxy_options
