/*
 * Stores and reads proxy options as registry values. The LAN's texts are in the Internet Settings
 * key; its flags, and all options of a named connection, are in the Connections key. Set writes
 * them, Query reads them back and works out the LAN's flags when none were kept, and PointsAt
 * checks for one particular server using stack buffers only. PhoneBook::Load reads connection
 * names from a text file, and the object it returns hands them out as fixed-size records.
 */
#include "platform/proxy_options.h"
#include "platform/posix/xdg.h"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/registry.h"
#include "platform/text.h"

namespace platform::proxy_options {
namespace {

using registry::Hive;
using registry::Key;

constexpr char16_t kSettings[] = u"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
constexpr char16_t kConnections[] =
    u"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Connections";

// "flags@ras:" and the longest entry name a phone book gives, with room to spare.
constexpr size_t kNameUnits = 300;

// The option, "@" and, for an entry, "ras:" and its name, NUL-terminated in `out`; false when it
// does not fit. Nothing here allocates: a crashed process sets options through it.
bool ValueName(const char16_t* option, const char16_t* connection, char16_t (&out)[kNameUnits]) {
    size_t at = 0;
    auto add = [&](const char16_t* text) {
        for (; *text; ++text) {
            // Keeps the last unit free for the terminator, so at most 299 units of text fit.
            if (at + 1 >= kNameUnits) return false;
            out[at++] = *text;
        }
        return true;
    };
    // A null connection gives "flags@", the connection "Office" gives "flags@ras:Office". The
    // chain stops at the first part that does not fit, and the cut text is still terminated.
    const bool fits =
        add(option) && add(u"@") && (!connection || (add(u"ras:") && add(connection)));
    out[at] = u'\0';
    return fits;
}

// The allocating form, used by Query; Set and PointsAt use the buffer form.
std::u16string ValueName(const char16_t* option, const char16_t* connection) {
    char16_t name[kNameUnits];
    ValueName(option, connection, name);
    return name;
}

uint32_t SetDword(Key& key, const char16_t* name, uint32_t value) {
    return key.Set(name, registry::kTypeDword, reinterpret_cast<const uint8_t*>(&value),
                   sizeof value);
}

uint32_t SetText(Key& key, const char16_t* name, const char16_t* value) {
    size_t length = 0;
    while (value[length]) ++length;
    // The stored size counts the terminator: "ab" takes 6 bytes.
    return key.Set(name, registry::kTypeString, reinterpret_cast<const uint8_t*>(value),
                   static_cast<uint32_t>((length + 1) * sizeof(char16_t)));
}

// True only for a stored number of exactly four bytes. On false, `value` may already have been
// overwritten.
bool GetDword(const Key& key, const std::u16string& name, uint32_t& value) {
    uint32_t type = 0, size = sizeof value;
    return key.Query(name.c_str(), &type, reinterpret_cast<uint8_t*>(&value), &size) == 0 &&
           type == registry::kTypeDword && size == sizeof value;
}

bool GetText(const Key& key, const std::u16string& name, std::u16string& value) {
    // Most texts fit the first buffer: one read.
    std::u16string buffer(256, u'\0');
    // Offers 510 of the 512 bytes, which leaves the last unit zero.
    uint32_t type = 0, size = uint32_t(buffer.size() * 2 - 2);
    uint32_t result =
        key.Query(name.c_str(), &type, reinterpret_cast<uint8_t*>(buffer.data()), &size);
    if (result == registry::kMoreData) {
        // Query has put the stored size into `size`: 600 bytes call for 301 units, one of them
        // spare. If the value grows between the two reads, the second one fails and so does this
        // function.
        buffer.assign(size / 2 + 1, u'\0');
        result = key.Query(name.c_str(), &type, reinterpret_cast<uint8_t*>(buffer.data()), &size);
    }
    if (result != 0) return false;
    if (type != registry::kTypeString && type != registry::kTypeExpandString) return false;
    // Stored text may or may not carry its terminator. "ab" with one is 6 bytes, so the buffer
    // becomes 4 units with the last set to zero, and assigning from c_str stops at the first zero:
    // "ab" either way.
    buffer.resize(size / 2 + 1);
    buffer.back() = u'\0';
    value.assign(buffer.c_str());
    return true;
}

// The LAN's options are mirrored into the values every program reads.
uint32_t SetLanValues(const OptionTexts& options) {
    Key key;
    if (uint32_t error = key.Create(Hive::currentUser, kSettings, registry::kSetValue)) {
        return error;
    }
    // ProxyEnable is written on each call. A null text below means "leave as it is", and the first
    // error skips the remaining writes.
    uint32_t error = SetDword(key, u"ProxyEnable", (options.flags & kProxy) ? 1 : 0);
    if (!error && options.server) error = SetText(key, u"ProxyServer", options.server);
    if (!error && options.bypass) error = SetText(key, u"ProxyOverride", options.bypass);
    if (!error && options.autoConfigUrl) {
        // An empty script address removes the value, and one that was never there is no error. An
        // empty server or bypass text is stored as an empty value instead.
        if (!*options.autoConfigUrl) {
            error = key.Delete(u"AutoConfigURL");
            if (error == errors::kFileNotFound) error = 0;
        } else {
            error = SetText(key, u"AutoConfigURL", options.autoConfigUrl);
        }
    }
    return error;
}

// Picks its base folder in the same order as the registry's own HivePath, so the phone book lies
// beside the hives. Empty when neither variable is usable.
std::string PhoneBookPath() {
    const char* config = posix::XdgFolder("XDG_CONFIG_HOME");
    const char* home = getenv("HOME");
    if (config && *config) return std::string(config) + "/Halvenor/registry/phonebook.txt";
    if (home && *home) return std::string(home) + "/.config/Halvenor/registry/phonebook.txt";
    return {};
}

// Holds the names as they were at load time. With `readable` false it stands for a file that
// exists but cannot be read, and EnumEntries then fails with 621 instead of reporting no entries.
class FilePhoneBook final : public PhoneBook {
  public:
    explicit FilePhoneBook(std::vector<std::u16string> names, bool readable = true)
        : m_names(std::move(names)), m_readable(readable) {}

    uint32_t EnumEntries(RasEntryName* entries, uint32_t* bytes, uint32_t* count) override {
        if (!entries || !bytes || !count) return Fail(errors::kInvalidParameter);
        if (!m_readable) return Fail(kCannotOpenPhoneBook);
        // The caller must offer room for at least one record and fill in dwSize of the first, even
        // when the list turns out to be empty.
        if (*bytes < sizeof(RasEntryName) || entries[0].dwSize != sizeof(RasEntryName)) {
            return Fail(632);  // ERROR_INVALID_SIZE
        }
        // Computed in 64 bits so that a long list cannot wrap to a small size. When the buffer is
        // too small, the caller gets the bytes needed, capped at the 32-bit maximum, and can call
        // again.
        const uint64_t needed = uint64_t(m_names.size()) * sizeof(RasEntryName);
        if (needed > *bytes) {
            *bytes = needed > 0xffffffffu ? 0xffffffffu : static_cast<uint32_t>(needed);
            *count = 0;
            return Fail(kBufferTooSmall);
        }
        for (size_t i = 0; i < m_names.size(); ++i) {
            RasEntryName& record = entries[i];
            record = RasEntryName{};
            record.dwSize = sizeof(RasEntryName);
            const std::u16string& name = m_names[i];
            // copy adds no terminator; the record was just cleared, so zeros follow a shorter
            // name. Names are cut at 256 units.
            name.copy(record.szEntryName, std::min<size_t>(name.size(), 256));
        }
        *bytes = static_cast<uint32_t>(needed);
        *count = static_cast<uint32_t>(m_names.size());
        return Fail(0);
    }

  private:
    // Used for success too, so the last error matches the returned code.
    static uint32_t Fail(uint32_t code) {
        errors::SetLast(code);
        return code;
    }
    static constexpr uint32_t kCannotOpenPhoneBook = 621;
    std::vector<std::u16string> m_names;
    bool m_readable;
};

// Ignores case for A to Z only; other letters must match exactly. The final comparison is true
// only if both texts ended together, so "ab" and "abc" differ.
bool FoldedEqual(const char16_t* a, const char16_t* b) {
    auto fold = [](char16_t c) {
        return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c;
    };
    for (; *a && *b; ++a, ++b) {
        if (fold(*a) != fold(*b)) return false;
    }
    return *a == *b;
}

}  // namespace

// A null connection means the LAN. Nothing is rolled back on failure, so options written before
// the error stay.
uint32_t Set(const char16_t* connection, const OptionTexts& options) {
    if (!connection) {
        if (uint32_t error = SetLanValues(options)) return error;
    }
    Key key;
    if (uint32_t error = key.Create(Hive::currentUser, kConnections, registry::kSetValue)) {
        return error;
    }
    char16_t name[kNameUnits];
    if (!ValueName(u"flags", connection, name)) {
        errors::SetLast(errors::kFilenameExcedRange);
        return errors::kFilenameExcedRange;
    }
    uint32_t error = SetDword(key, name, options.flags);
    // The LAN's texts are the values above. An entry's empty text leaves no value: emptying a
    // text the entry never had must not add one.
    if (!connection) return error;
    // Stores one text of a named connection: null leaves it alone, empty deletes it, anything else
    // is written. It shares `error` with the calls before it, so the first failure turns the later
    // ones into no-ops.
    auto text = [&](const char16_t* option, const char16_t* value) {
        if (error || !value) return;
        if (!ValueName(option, connection, name)) {
            errors::SetLast(error = errors::kFilenameExcedRange);
        } else if (*value) {
            error = SetText(key, name, value);
        } else if ((error = key.Delete(name)) == errors::kFileNotFound) {
            error = 0;
        }
    };
    text(u"server", options.server);
    text(u"bypass", options.bypass);
    text(u"pac", options.autoConfigUrl);
    return error;
}

uint32_t QueryFlags(const char16_t* connection, uint32_t& flags) {
    Options options;
    // `flags` is assigned only on success; on an error the caller's value is untouched.
    if (uint32_t error = Query(connection, options)) return error;
    flags = options.flags;
    return 0;
}

uint32_t Query(const char16_t* connection, Options& options) {
    options = Options{};
    Key connections;
    // A key that cannot be opened is not an error: a connection then gets default options, and the
    // LAN falls back to its settings values.
    const bool kept = connections.Open(Hive::currentUser, kConnections, registry::kQueryValue) == 0;
    if (connection) {
        if (kept) {
            const std::u16string flags = ValueName(u"flags", connection);
            uint32_t type = 0, size = 0;
            // Something there that is not a number: the entry cannot be read, as a damaged one.
            if (connections.Query(flags.c_str(), &type, nullptr, &size) == 0 &&
                type != registry::kTypeDword) {
                errors::SetLast(errors::kInvalidData);
                return errors::kInvalidData;
            }
            // A missing value leaves the default flags in place.
            GetDword(connections, flags, options.flags);
            options.hasServer =
                GetText(connections, ValueName(u"server", connection), options.server);
            options.hasBypass =
                GetText(connections, ValueName(u"bypass", connection), options.bypass);
            options.hasPac =
                GetText(connections, ValueName(u"pac", connection), options.autoConfigUrl);
        }
        // Lookups of absent values have left their own error code behind; it is cleared because
        // the call as a whole succeeded.
        errors::SetLast(0);
        return 0;
    }
    Key settings;
    uint32_t enable = 0;
    if (settings.Open(Hive::currentUser, kSettings, registry::kQueryValue) == 0) {
        GetDword(settings, u"ProxyEnable", enable);
        options.hasServer = GetText(settings, u"ProxyServer", options.server);
        options.hasBypass = GetText(settings, u"ProxyOverride", options.bypass);
        options.hasPac = GetText(settings, u"AutoConfigURL", options.autoConfigUrl);
    }
    // With ProxyEnable at 1 and a script address present, the result is kDirect, kProxy and
    // kAutoProxyUrl together. An empty script address does not count.
    if (!kept || !GetDword(connections, ValueName(u"flags", nullptr), options.flags)) {
        // Never set through these options: what the values say.
        options.flags = kDirect | (enable == 1 ? kProxy : 0) |
                        (options.hasPac && !options.autoConfigUrl.empty() ? kAutoProxyUrl : 0);
    }
    errors::SetLast(0);
    return 0;
}

bool PointsAt(const char16_t* connection, const char16_t* server) {
    Key key;
    char16_t name[kNameUnits];
    uint32_t flags = 0, type = 0, size = sizeof flags;
    if (!connection) {
        // For the LAN, ProxyEnable decides and must be exactly 1; the kept "flags@" value is not
        // looked at.
        if (key.Open(Hive::currentUser, kSettings, registry::kQueryValue) != 0 ||
            key.Query(u"ProxyEnable", &type, reinterpret_cast<uint8_t*>(&flags), &size) != 0 ||
            type != registry::kTypeDword || flags != 1) {
            return false;
        }
        // Lets the LAN pass the flag test it shares with named connections.
        flags = kProxy;
    } else if (key.Open(Hive::currentUser, kConnections, registry::kQueryValue) != 0 ||
               !ValueName(u"flags", connection, name) ||
               key.Query(name, &type, reinterpret_cast<uint8_t*>(&flags), &size) != 0 ||
               type != registry::kTypeDword) {
        return false;
    }
    if (!(flags & kProxy)) return false;
    char16_t text[512] = {};
    // Holds back one unit so the zeroed buffer stays terminated. A stored text larger than that
    // makes the query fail, and the answer is false.
    size = sizeof text - sizeof(char16_t);
    const bool read =
        connection ? ValueName(u"server", connection, name) &&
                         key.Query(name, &type, reinterpret_cast<uint8_t*>(text), &size) == 0
                   : key.Query(u"ProxyServer", &type, reinterpret_cast<uint8_t*>(text), &size) == 0;
    if (!read || (type != registry::kTypeString && type != registry::kTypeExpandString)) {
        return false;
    }
    // The whole stored text must match: "http=host:80" does not equal "host:80".
    return FoldedEqual(text, server);
}

uint32_t NotifySettingsChanged() {
    // Nobody is notified here; this call and NotifyRefresh only report success.
    errors::SetLast(0);
    return 0;
}

uint32_t NotifyRefresh() {
    errors::SetLast(0);
    return 0;
}

std::unique_ptr<PhoneBook> PhoneBook::Load() {
    const std::string path = PhoneBookPath();
    struct stat info = {};
    // A path that cannot be examined gives null, that is no phone book at all, as distinct from
    // one that is there but unreadable.
    if (path.empty() || stat(path.c_str(), &info) != 0) return nullptr;
    if (!S_ISREG(info.st_mode))
        return std::make_unique<FilePhoneBook>(std::vector<std::u16string>{}, false);
    std::ifstream file(path, std::ios::binary);
    if (!file) return std::make_unique<FilePhoneBook>(std::vector<std::u16string>{}, false);
    std::vector<std::u16string> names;
    for (std::string line; std::getline(file, line);) {
        // Accepts files with CRLF line ends.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        names.push_back(text::Utf8ToUtf16(line));
    }
    return std::make_unique<FilePhoneBook>(std::move(names));
}

}  // namespace platform::proxy_options
