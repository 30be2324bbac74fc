#include <windows.h>
#include <gmock/gmock.h>
#include <wininet.h>

#include <cstring>
#include <cwchar>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/proxy_options.h"
#include "platform/win/proxy_options_win.h"

namespace {

namespace po = platform::proxy_options;

constexpr DWORD kFlagsUi = INTERNET_PER_CONN_FLAGS_UI;
constexpr DWORD kFlags = INTERNET_PER_CONN_FLAGS;

struct Ask {
    std::u16string connection;  // empty: the LAN
    std::vector<DWORD> options;
    BOOL answered = FALSE;
    DWORD flagsAnswer = 0;  // when it asked one of the flags and was answered
};

// The system on the far side of WinINet's query. Without `answers` every ask goes to Wine, which
// knows only _FLAGS; `refuseAll` fails every ask, each flag option with its own error.
struct System {
    struct Answers {
        DWORD flagsUi, flags;
    };
    std::optional<Answers> answers;
    bool refuseAll = false;
    std::vector<Ask> asks;
};
System g_system;

constexpr DWORD kUiRefused = ERROR_INVALID_PARAMETER;
constexpr DWORD kFlagsRefused = ERROR_INTERNET_INVALID_OPTION;
constexpr wchar_t kServer[] = L"127.0.0.1:36600";

wchar_t* Allocated(const wchar_t* text) {
    const size_t bytes = (wcslen(text) + 1) * sizeof(wchar_t);
    auto* copy = static_cast<wchar_t*>(GlobalAlloc(GMEM_FIXED, bytes));
    memcpy(copy, text, bytes);
    return copy;
}

BOOL WINAPI Answer(HINTERNET handle, DWORD option, LPVOID buffer, LPDWORD size) {
    auto* list = static_cast<INTERNET_PER_CONN_OPTION_LISTW*>(buffer);
    Ask& ask = g_system.asks.emplace_back();
    if (list->pszConnection) {
        ask.connection.assign(reinterpret_cast<const char16_t*>(list->pszConnection));
    }
    for (DWORD i = 0; i < list->dwOptionCount; ++i) {
        ask.options.push_back(list->pOptions[i].dwOption);
    }
    if (g_system.refuseAll) {
        SetLastError(ask.options == std::vector<DWORD>{kFlagsUi} ? kUiRefused : kFlagsRefused);
        return FALSE;
    }
    if (!g_system.answers) {
        ask.answered = InternetQueryOptionW(handle, option, buffer, size);
        const DWORD error = GetLastError();
        if (ask.answered && (ask.options[0] == kFlagsUi || ask.options[0] == kFlags)) {
            ask.flagsAnswer = list->pOptions[0].Value.dwValue;
        }
        SetLastError(error);
        return ask.answered;
    }
    for (DWORD i = 0; i < list->dwOptionCount; ++i) {
        INTERNET_PER_CONN_OPTIONW& item = list->pOptions[i];
        switch (item.dwOption) {
            case INTERNET_PER_CONN_FLAGS_UI:
                item.Value.dwValue = g_system.answers->flagsUi;
                break;
            case INTERNET_PER_CONN_FLAGS:
                item.Value.dwValue = g_system.answers->flags;
                break;
            case INTERNET_PER_CONN_PROXY_SERVER:
                item.Value.pszValue = Allocated(kServer);
                break;
            case INTERNET_PER_CONN_PROXY_BYPASS:
                item.Value.pszValue = Allocated(L"<local>");
                break;
            default:
                item.Value.pszValue = nullptr;
                break;
        }
    }
    ask.answered = TRUE;
    return TRUE;
}

struct Reading {
    uint32_t error = 0;
    uint32_t flags = 0;
    std::u16string server;  // Query's
    bool pointsAt = false;
};

// Each way the options are read. PointsAt gives no flags or error, only whether the proxy is on.
const std::vector<std::pair<std::string, std::function<Reading(const char16_t*)>>> kReads = {
    {"QueryFlags",
     [](const char16_t* connection) {
         Reading reading;
         reading.error = po::QueryFlags(connection, reading.flags);
         return reading;
     }},
    {"Query",
     [](const char16_t* connection) {
         po::Options options;
         Reading reading;
         reading.error = po::Query(connection, options);
         reading.flags = options.flags;
         reading.server = options.server;
         return reading;
     }},
    {"PointsAt",
     [](const char16_t* connection) {
         Reading reading;
         reading.pointsAt = po::PointsAt(connection, reinterpret_cast<const char16_t*>(kServer));
         return reading;
     }},
};

const char16_t* const kConnections[] = {nullptr, u"Office VPN"};

class ProxyOptionsQuery : public testing::Test {
  protected:
    ProxyOptionsQuery() {
        g_system = System{};
        m_previous = po::win::ReplaceQueryOptionForTest(Answer);
    }
    ~ProxyOptionsQuery() override { po::win::ReplaceQueryOptionForTest(m_previous); }

    // The options of every ask that named one of the flags, in order.
    static std::vector<std::vector<DWORD>> FlagAsks(const char16_t* connection) {
        std::vector<std::vector<DWORD>> asks;
        for (const Ask& ask : g_system.asks) {
            EXPECT_EQ(ask.connection, connection ? connection : u"");
            for (DWORD option : ask.options) {
                if (option == kFlagsUi || option == kFlags) {
                    asks.push_back(ask.options);
                    break;
                }
            }
        }
        return asks;
    }

  private:
    po::win::QueryOptionFn m_previous = nullptr;
};

// Both flags are answered, differently, so the result shows which one was taken. In the first
// row the user's flags turn the proxy off where _FLAGS has it on; in the second, the reverse.
TEST_F(ProxyOptionsQuery, TakesTheFlagsAsTheUserSetThemWhereTheSystemHasThem) {
    const System::Answers rows[] = {
        {po::kDirect | po::kAutoDetect, po::kDirect | po::kProxy},
        {po::kDirect | po::kProxy | po::kAutoDetect, po::kDirect},
    };
    for (const System::Answers& answers : rows) {
        for (const auto& [name, take] : kReads) {
            for (const char16_t* connection : kConnections) {
                SCOPED_TRACE(testing::Message() << name << (connection ? " entry" : " LAN")
                                                << " flags_ui=" << answers.flagsUi);
                g_system = System{};
                g_system.answers = answers;
                const Reading got = take(connection);
                if (name == "PointsAt") {
                    EXPECT_EQ(got.pointsAt, (answers.flagsUi & po::kProxy) != 0);
                } else {
                    EXPECT_EQ(got.error, 0u);
                    EXPECT_EQ(got.flags, answers.flagsUi);
                }
                if (name == "Query") {
                    EXPECT_EQ(got.server, u"127.0.0.1:36600");
                }
                EXPECT_EQ(FlagAsks(connection), (std::vector<std::vector<DWORD>>{{kFlagsUi}}));
            }
        }
    }
}

// Leaves the LAN's proxy off again, as the other programs of the Windows suite expect it.
struct LanReset {
    ~LanReset() { po::Set(nullptr, po::Options{}); }
};

// Wine, like a system before Internet Explorer 8, refuses _FLAGS_UI: the flags come from _FLAGS.
// Set writes _FLAGS, so it works there too.
TEST_F(ProxyOptionsQuery, FallsBackToTheFlagsWhereTheSystemLacksTheUsersOnes) {
    LanReset reset;
    po::Options lan;
    lan.flags = po::kDirect | po::kProxy;
    lan.hasServer = true;
    lan.server = u"127.0.0.1:36600";
    ASSERT_EQ(po::Set(nullptr, lan), 0u);
    for (const auto& [name, take] : kReads) {
        SCOPED_TRACE(name);
        g_system = System{};
        const Reading got = take(nullptr);
        ASSERT_EQ(FlagAsks(nullptr), (std::vector<std::vector<DWORD>>{{kFlagsUi}, {kFlags}}));
        EXPECT_FALSE(g_system.asks[0].answered);
        ASSERT_TRUE(g_system.asks[1].answered);
        if (name == "PointsAt") {
            EXPECT_TRUE(got.pointsAt);
        } else {
            EXPECT_EQ(got.error, 0u);
            EXPECT_EQ(got.flags, g_system.asks[1].flagsAnswer);
            EXPECT_TRUE(got.flags & po::kProxy);
        }
        if (name == "Query") {
            EXPECT_EQ(got.server, lan.server);
        }
    }
}

TEST_F(ProxyOptionsQuery, GivesTheFallbacksErrorWhenBothAreRefused) {
    for (const auto& [name, take] : kReads) {
        SCOPED_TRACE(name);
        g_system = System{};
        g_system.refuseAll = true;
        const Reading got = take(u"Office VPN");
        EXPECT_EQ(FlagAsks(u"Office VPN"), (std::vector<std::vector<DWORD>>{{kFlagsUi}, {kFlags}}));
        if (name == "PointsAt") {
            EXPECT_FALSE(got.pointsAt);
        } else {
            EXPECT_EQ(got.error, kFlagsRefused);
        }
    }
}

// The status poll asks for the phone book every second: the library stays loaded between asks
// instead of being loaded and unloaded each time.
TEST(ProxyOptionsPhoneBook, TheLibraryStaysLoadedBetweenAsks) {
    for (int ask = 0; ask < 2; ++ask) {
        std::unique_ptr<po::PhoneBook> book = po::PhoneBook::Load();
        ASSERT_TRUE(book);
        std::vector<po::RasEntryName> records(1);
        records[0].dwSize = sizeof(po::RasEntryName);
        uint32_t bytes = sizeof(po::RasEntryName), count = 0;
        EXPECT_EQ(book->EnumEntries(records.data(), &bytes, &count), 0u);
    }
    EXPECT_NE(GetModuleHandleW(L"rasapi32.dll"), nullptr);
}

}  // namespace
