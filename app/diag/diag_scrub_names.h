#pragma once

#include <array>
#include <optional>
#include <string_view>

#include "app/diag/diag_scrub_engine.h"
#include "app/diag/diag_scrub_rules.h"

// Key words and the names that hold them, for the key rule and a key's markup.
namespace diag_scrub::detail {

struct KeyWordEnd {
    const KeyWord* word;
    size_t end;
};

// The key words that start at `at` (with `gluedOnly`, those that may end a longer word), shortest
// first, with where each ends. Case is folded as the toolkit folds it ("ſ" reads as "s").
struct KeyWordsAt {
    std::array<KeyWordEnd, 8> words;  // the first `count` are set
    size_t count = 0;
};
KeyWordsAt keyWordsFrom(std::string_view t, size_t at, size_t end, bool gluedOnly);

// Whether a key word may start with this byte: one of their first letters in either case, or any
// byte that starts a character beyond ASCII. Most positions of a text are ruled out here.
bool mayStartKeyWord(uint8_t b);

inline KeyWordsAt keyWordsAt(std::string_view t, size_t at, size_t end, bool gluedOnly) {
    if (!mayStartKeyWord(uint8_t(t[at]))) {
        KeyWordsAt none;
        none.count = 0;
        return none;
    }
    return keyWordsFrom(t, at, end, gluedOnly);
}

// A key: its name, from where it starts, and what its key words say of its value.
struct Key {
    size_t nameStart = 0;
    bool password = false;
    bool header = false;
    bool code = false;
    bool workingDir = false;  // "PWD" or "OLDPWD": a folder, not a password, when one follows
};

// Whether the name [a, b) is a key: one of its words is a key word, or ends in one that may end a
// longer word ("accesstoken"), or begins with a password's word ("passwordNew", also as
// "passwordnew"). Words are split at any character not a letter or digit and where case changes.
// `glued`: the name follows a letter, a digit or a mask's stars, so its first word is not one of
// its own. Reads each position of the name once, and a key word's length from it.
std::optional<Key> keyOfName(std::string_view t, size_t a, size_t b, bool glued);

// A name glued to what stands before it: a letter or digit, or a mask's stars or placeholder, which
// stand for them ("10***id", "<IPv6已隐去>id": the mask may have taken the name's first letters).
bool gluedBefore(std::string_view t, size_t at);

// A character of a key's name: a name character, but not "是", "为" or "為", which say a
// separator in words ("密码是…").
inline bool isNamePart(char32_t c) {
    return isNameChar(c) && c != 0x662f && c != 0x4e3a && c != 0x70ba;
}

// The end of the name that starts at `at`: a run of name characters, less the "-" of a "->" after
// it.
size_t nameEndFrom(std::string_view t, size_t at, size_t end);

}  // namespace diag_scrub::detail
