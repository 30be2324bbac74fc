/*
 * Pins down the text form in which saved proxy settings are kept: a header with a version, a
 * key=value line for each value present, dial-up entries after them and a closing end line. Small
 * helpers build texts and expected snapshots, and the tests pass them through EncodeBackup,
 * DecodeBackup and the two escape functions. Exact output is checked first, then the way back,
 * then files that must be refused and odd ones that must still be read. A decode is all or
 * nothing: it yields a full snapshot and port, or leaves the caller's values untouched. The tests
 * share no state.
 */
#include <gmock/gmock.h>

#include "runner/fastmode/sysproxy_backup.h"

using namespace runner::fastmode;

namespace {

// A file's text from its lines, each ended by LF.
std::string Lines(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& line : lines) out += line + "\n";
    return out;
}

// The search resumes behind the inserted text, so a replacement may contain what it replaces:
// turning LF into CR LF would otherwise find the same LF again without end. `from` must not be
// empty, since an empty text is found at every position.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// A null pointer stands for a field that is absent, "" for one that is present but empty. The
// format keeps the two apart, so the expected values have to as well.
PerConnOptions Options(uint32_t flags, const char* server, const char* bypass, const char* pac) {
    PerConnOptions o;
    o.flags = flags;
    o.hasServer = server != nullptr;
    o.server = server ? server : "";
    o.hasBypass = bypass != nullptr;
    o.bypass = bypass ? bypass : "";
    o.hasPac = pac != nullptr;
    o.autoConfigUrl = pac ? pac : "";
    return o;
}

// Every field present, with the bytes the escaping must carry.
ProxySnapshot Tricky() {
    ProxySnapshot s;
    s.hasEnable = true;
    s.enable = 4294967295u;
    s.hasServer = true;
    // The value itself contains '=' and ';', one single backslash and one double one. Only the
    // backslashes change when written, each becoming two.
    s.server = "http=C:\\proxy\\\\x:80;https=h=2:443";
    s.hasOverride = true;
    // A real LF and CR LF stand beside a backslash followed by the letter n. If the backslash were
    // not doubled on writing, the latter would come back as a line break. The closing backslash
    // checks that the end of a value is escaped too.
    s.override = "line1\nline2\r\nline3\\n;<local>\\";
    s.hasPac = true;
    s.pac = "http://wpad.例え.jp/proxy.pac?a=b=c;d";
    s.hasConnFlags = true;
    // Zero but present: whether the line is written must follow from hasConnFlags and not from the
    // value.
    s.connFlags = 0;
    return s;
}

// Compares with literal text because a round trip alone would still pass if writer and reader
// changed together, while files written earlier could no longer be read.
TEST(SysproxyBackupRules, EncodeWritesTheFixedLineFormat) {
    ProxySnapshot onlyEnable;
    onlyEnable.hasEnable = true;
    onlyEnable.enable = 0;
    EXPECT_EQ(EncodeBackup(onlyEnable, 36600),
              Lines({"halvenor-sysproxy-backup 1", "port=36600", "enable=0", "end"}));

    ProxySnapshot full = Tricky();
    // The entry has no bypass list and an empty PAC address, so the text below has no ras_override
    // line but does have "ras_pac=" with nothing after it. The one backslash in the name is
    // written as two, and the LF in the server as a backslash and n, which keeps the value on one
    // line.
    full.entries = {{"VPN=1\\", Options(9, "a\nb", nullptr, "")}};
    EXPECT_EQ(EncodeBackup(full, 1),
              Lines({"halvenor-sysproxy-backup 1", "port=1", "enable=4294967295",
                     "server=http=C:\\\\proxy\\\\\\\\x:80;https=h=2:443",
                     "override=line1\\nline2\\r\\nline3\\\\n;<local>\\\\",
                     "pac=http://wpad.例え.jp/proxy.pac?a=b=c;d", "connflags=0", "ras=VPN=1\\\\",
                     "ras_flags=9", "ras_server=a\\nb", "ras_pac=", "end"}));

    // A port that is no port is written as 0, which no reader takes.
    for (int32_t port : {0, -1, 65536}) {
        const std::string text = EncodeBackup({}, port);
        EXPECT_EQ(text, Lines({"halvenor-sysproxy-backup 1", "port=0", "end"})) << port;
        ProxySnapshot out;
        int32_t outPort = 0;
        EXPECT_FALSE(DecodeBackup(text, out, outPort)) << port;
    }
}

// Both presence and content must survive: a text that is present but empty may not come back as
// absent, nor the other way round. Ports 1 and 65535 are the two ends of the accepted range.
TEST(SysproxyBackupRules, RoundTripKeepsEveryFieldPresenceAndEntry) {
    ProxySnapshot empty;

    ProxySnapshot emptyTexts;
    emptyTexts.hasServer = true;
    emptyTexts.hasOverride = true;
    emptyTexts.hasPac = true;

    // The entry names are as hard as the values: non-ASCII UTF-8, the separators '=' and ';', a CR
    // LF inside the name, and a name that is nothing but a backslash.
    ProxySnapshot withEntries = Tricky();
    withEntries.entries = {
        {"Office VPN", Options(3, "proxy.corp:8080", "*.corp;<local>", nullptr)},
        {"Mobilfunk-Zugang \xC3\xBC\xE2\x82\xAC", Options(5, nullptr, nullptr, "http://w/p.pac")},
        {"a=b;c\\d\r\ne", Options(0, "", "", "")},
        {"\\", Options(1, "\\", "\n", "\r")},
    };

    // An entry must be kept even when the snapshot has no LAN value at all.
    ProxySnapshot onlyEntry;
    onlyEntry.entries = {{"x", Options(1, nullptr, nullptr, nullptr)}};

    struct Case {
        const char* name;
        ProxySnapshot snapshot;
        int32_t port;
    };
    const std::vector<Case> cases = {
        {"nothing present", empty, 36600},
        {"empty texts present", emptyTexts, 1},
        {"every field, hard bytes", Tricky(), 65535},
        {"entries", withEntries, 41604},
        {"only an entry", onlyEntry, 36601},
    };
    for (const Case& c : cases) {
        // Replacing LF touches line ends only, because CR and LF inside values are already written
        // as backslash sequences. In the last variant each line is followed by two blank ones, one
        // ended by LF and one by CR LF.
        const std::string text = EncodeBackup(c.snapshot, c.port);
        // The writer's text, then the same with CR LF line ends, then with blank lines anywhere.
        const std::vector<std::string> variants = {
            text,
            Replace(text, "\n", "\r\n"),
            "\n\r\n" + Replace(text, "\n", "\n\n\r\n") + "\n",
        };
        for (size_t v = 0; v < variants.size(); ++v) {
            // Fresh for each variant, so that nothing decoded from an earlier one can make the
            // comparison pass.
            ProxySnapshot out;
            int32_t port = 0;
            ASSERT_TRUE(DecodeBackup(variants[v], out, port)) << c.name << " variant " << v;
            EXPECT_EQ(out, c.snapshot) << c.name << " variant " << v;
            EXPECT_EQ(port, c.port) << c.name << " variant " << v;
        }
    }
}

// A backslash must be followed by another backslash, n or r in these cases. Four backslashes come
// back as two; three fail, because the first two form a pair and the last has nothing after it.
// The letter's case counts, so a backslash before a capital N fails.
TEST(SysproxyBackupRules, EscapesComeBackOrFail) {
    struct Case {
        std::string escaped;
        bool ok;
        std::string plain;
    };
    const std::vector<Case> cases = {
        {"", true, ""},
        {"a\\\\b\\nc\\rd", true, "a\\b\nc\rd"},
        {"=;\xC3\xA9", true, "=;\xC3\xA9"},
        {"\\\\\\\\", true, "\\\\"},
        {"abc\\", false, ""},
        {"\\t", false, ""},
        {"\\N", false, ""},
        {"\\\\\\", false, ""},
    };
    for (const Case& c : cases) {
        // Shows two things at once: a failed call leaves the output as it was, and a successful
        // one replaces the old content instead of appending to it.
        std::string out = "unchanged";
        EXPECT_EQ(UnescapeBackupValue(c.escaped, out), c.ok) << c.escaped;
        EXPECT_EQ(out, c.ok ? c.plain : "unchanged") << c.escaped;
        if (c.ok) {
            // Escaping the plain text must give the very same escaped text, so each of these
            // values has one written form.
            EXPECT_EQ(EscapeBackupValue(c.plain), c.escaped) << c.escaped;
        }
    }
}

// Damage anywhere refuses the whole file, since restoring half of the user's settings would mix
// them with whatever is live. Comparison is exact to the byte for header, keys and the end line,
// including capitals and trailing blanks.
TEST(SysproxyBackupRules, DamagedFilesAreRejectedWhole) {
    const std::string head = "halvenor-sysproxy-backup 1";
    struct Case {
        const char* name;
        std::string text;
    };
    // Numbers are limited both in length and in value. A port of 11 digits is refused though it
    // would read as 36600, while ten digits with leading zeros pass in ToleratedFiles. An enable
    // of 4294967296 would wrap to 0 in 32 bits and look like a proxy switched off. A new ras line
    // closes the entry before it, so "A" is found to have no flags once "B" begins. Names are
    // compared for duplicates too, and an entry line before any name is refused even when its key
    // is unknown.
    const std::vector<Case> cases = {
        {"empty", ""},
        {"blank lines only", "\n\r\n\n"},
        {"header and end only", Lines({head, "end"})},
        {"other version", Lines({"halvenor-sysproxy-backup 2", "port=36600", "end"})},
        {"header in capitals", Lines({"HALVENOR-SYSPROXY-BACKUP 1", "port=36600", "end"})},
        {"header with a trailing blank", Lines({head + " ", "port=36600", "end"})},
        {"header after a line", Lines({"x=1", head, "port=36600", "end"})},
        {"no end", Lines({head, "port=36600"})},
        {"end with a blank", Lines({head, "port=36600", "end "})},
        {"end in capitals", Lines({head, "port=36600", "END"})},
        {"text after end", Lines({head, "port=36600", "end", "port=36600"})},
        {"end twice", Lines({head, "port=36600", "end", "end"})},
        {"no port", Lines({head, "enable=1", "end"})},
        {"port 0", Lines({head, "port=0", "end"})},
        {"port 65536", Lines({head, "port=65536", "end"})},
        {"empty port", Lines({head, "port=", "end"})},
        {"letter in port", Lines({head, "port=36a00", "end"})},
        {"signed port", Lines({head, "port=+36600", "end"})},
        {"negative port", Lines({head, "port=-1", "end"})},
        {"port over 32 bits", Lines({head, "port=4294967296", "end"})},
        {"port of 11 digits", Lines({head, "port=00000036600", "end"})},
        {"two ports", Lines({head, "port=36600", "port=36600", "end"})},
        {"port key with a blank", Lines({head, "port =36600", "end"})},
        {"port key in capitals", Lines({head, "Port=36600", "end"})},
        {"enable over 32 bits", Lines({head, "port=1", "enable=4294967296", "end"})},
        {"enable of 11 digits", Lines({head, "port=1", "enable=00000000001", "end"})},
        {"empty enable", Lines({head, "port=1", "enable=", "end"})},
        {"enable with a blank", Lines({head, "port=1", "enable= 1", "end"})},
        {"bad connflags", Lines({head, "port=1", "connflags=0x3", "end"})},
        {"two enables", Lines({head, "port=1", "enable=1", "enable=1", "end"})},
        {"two servers", Lines({head, "port=1", "server=a:1", "server=a:1", "end"})},
        {"two overrides", Lines({head, "port=1", "override=", "override=", "end"})},
        {"two pacs", Lines({head, "port=1", "pac=", "pac=", "end"})},
        {"two connflags", Lines({head, "port=1", "connflags=1", "connflags=1", "end"})},
        {"line without =", Lines({head, "port=1", "server", "end"})},
        {"server ends in one backslash", Lines({head, "port=1", "server=abc\\", "end"})},
        {"override with a bad escape", Lines({head, "port=1", "override=a\\tb", "end"})},
        {"pac with a bad escape", Lines({head, "port=1", "pac=\\x", "end"})},
        // The dial-up entries' lines are read as strictly as the rest.
        {"entry line before its name", Lines({head, "port=1", "ras_flags=1", "end"})},
        {"entry server before its name", Lines({head, "port=1", "ras_server=a:1", "end"})},
        {"unknown entry key before a name", Lines({head, "port=1", "ras_color=x", "end"})},
        {"entry without flags", Lines({head, "port=1", "ras=VPN", "ras_server=a:1", "end"})},
        {"first of two entries without flags",
         Lines({head, "port=1", "ras=A", "ras=B", "ras_flags=1", "end"})},
        {"entry flags twice",
         Lines({head, "port=1", "ras=A", "ras_flags=1", "ras_flags=1", "end"})},
        {"entry server twice",
         Lines({head, "port=1", "ras=A", "ras_flags=1", "ras_server=", "ras_server=", "end"})},
        {"entry override twice",
         Lines({head, "port=1", "ras=A", "ras_flags=1", "ras_override=", "ras_override=", "end"})},
        {"entry pac twice",
         Lines({head, "port=1", "ras=A", "ras_flags=1", "ras_pac=", "ras_pac=", "end"})},
        {"same entry name twice",
         Lines({head, "port=1", "ras=A", "ras_flags=1", "ras=A", "ras_flags=1", "end"})},
        {"same entry name by escape",
         Lines({head, "port=1", "ras=a\\\\", "ras_flags=1", "ras=a\\\\", "ras_flags=3", "end"})},
        {"empty entry name", Lines({head, "port=1", "ras=", "ras_flags=1", "end"})},
        {"entry name with a bad escape", Lines({head, "port=1", "ras=A\\", "ras_flags=1", "end"})},
        {"bad entry flags", Lines({head, "port=1", "ras=A", "ras_flags=x", "end"})},
        {"entry flags over 32 bits",
         Lines({head, "port=1", "ras=A", "ras_flags=4294967296", "end"})},
        {"entry server with a bad escape",
         Lines({head, "port=1", "ras=A", "ras_flags=1", "ras_server=\\q", "end"})},
        {"entry override with a bad escape",
         Lines({head, "port=1", "ras=A", "ras_flags=1", "ras_override=\\", "end"})},
        {"entry pac with a bad escape",
         Lines({head, "port=1", "ras=A", "ras_flags=1", "ras_pac=\\a", "end"})},
    };
    for (const Case& c : cases) {
        ProxySnapshot out;
        // Markers that no row contains: a decoder that filled its outputs while still reading
        // would overwrite them before it met the damage.
        out.hasServer = true;
        out.server = "kept";
        int32_t port = 7;
        EXPECT_FALSE(DecodeBackup(c.text, out, port)) << c.name;
        EXPECT_EQ(out.server, "kept") << c.name;
        EXPECT_TRUE(out.hasServer) << c.name;
        EXPECT_EQ(port, 7) << c.name;
    }
}

// The counterpart to the rejected files: these differences in form carry no doubt about the
// settings, so the file is still used.
TEST(SysproxyBackupRules, ToleratedFiles) {
    const std::string head = "halvenor-sysproxy-backup 1";
    ProxySnapshot portOnly;
    ProxySnapshot maxEnable;
    maxEnable.hasEnable = true;
    maxEnable.enable = 4294967295u;
    ProxySnapshot equalsInValue;
    // The line is split at its first '=' only: "server=http=a:1;https==b:2=" gives the key server,
    // and the rest, with its other equals signs, is the value.
    equalsInValue.hasServer = true;
    equalsInValue.server = "http=a:1;https==b:2=";
    // Flags belong to the entry named last, so a second ras_flags line after "ras=B" is not a
    // duplicate of the one for "A".
    ProxySnapshot twoEntries;
    twoEntries.entries = {{"A", Options(3, "a:1", nullptr, nullptr)},
                          {"B", Options(1, nullptr, nullptr, nullptr)}};
    ProxySnapshot entryWithExtraKey;
    entryWithExtraKey.entries = {{"A", Options(1, nullptr, nullptr, nullptr)}};

    struct Case {
        const char* name;
        std::string text;
        ProxySnapshot snapshot;
        int32_t port;
    };
    // Unknown keys are skipped and may even repeat, whereas a known key given twice is refused.
    // The empty key counts as unknown. Inside an entry an unknown ras_ key is skipped as well, and
    // the flags after it still reach that entry. The LF after the end line may be left out.
    const std::vector<Case> cases = {
        {"port only", Lines({head, "port=36600", "end"}), portOnly, 36600},
        {"no LF after end", head + "\nport=36600\nend", portOnly, 36600},
        {"unknown key", Lines({head, "color=blue", "port=36600", "end"}), portOnly, 36600},
        {"empty key", Lines({head, "port=36600", "=whatever", "end"}), portOnly, 36600},
        {"unknown key twice", Lines({head, "x=1", "x=2", "port=2", "end"}), portOnly, 2},
        {"leading zeros in port", Lines({head, "port=0000036600", "end"}), portOnly, 36600},
        {"largest enable", Lines({head, "port=1", "enable=4294967295", "end"}), maxEnable, 1},
        {"= inside a value", Lines({head, "port=1", "server=http=a:1;https==b:2=", "end"}),
         equalsInValue, 1},
        {"flags in each entry",
         Lines({head, "port=1", "ras=A", "ras_flags=3", "ras_server=a:1", "ras=B", "ras_flags=1",
                "end"}),
         twoEntries, 1},
        {"unknown entry key", Lines({head, "port=1", "ras=A", "ras_color=x", "ras_flags=1", "end"}),
         entryWithExtraKey, 1},
    };
    for (const Case& c : cases) {
        ProxySnapshot out;
        int32_t port = 0;
        ASSERT_TRUE(DecodeBackup(c.text, out, port)) << c.name;
        EXPECT_EQ(out, c.snapshot) << c.name;
        EXPECT_EQ(port, c.port) << c.name;
    }
}

}  // namespace
