#pragma once

#include <span>
#include <string>
#include <string_view>

namespace re2 {
class RE2;
}

// The mask's rules as one table, in the order they run, and the key words the key rule and the
// patterns read. The engine that runs them is in diag_scrub.cpp; each rule's code is named in
// its row.
namespace diag_scrub {

namespace detail {
class Masker;
}

// How a key word may stand in a name: glued to the end of a longer word ("accesstoken"), or only
// as a word of its own ("id": ordinary words end in it, "valid", "paid").
enum class Glue { any, alone };

struct KeyWord {
    std::u16string_view word;  // lower case
    Glue glue;
    bool password;  // a short value is hidden whole; the word may also begin a longer word
    bool header;    // "Name: value" runs to the end of its line, as an HTTP header does
    bool code;      // a one-time code: its value is hidden whole
};

std::span<const KeyWord> keyWords();

// The key words as one alternation of their UTF-8 forms, longest first; with `gluedOnly` only
// those that may end a longer word.
std::string keyWordAlternation(bool gluedOnly = false);

struct Rule {
    const char* name;
    std::string pattern;  // RE2 syntax; the key rule's finds the lines that may hold a key
    void (*apply)(detail::Masker&, const re2::RE2&);
    const char* keeps;
    const char* example;
    const char* masked;  // the example after the whole mask
};

std::span<const Rule> rules();

}  // namespace diag_scrub
