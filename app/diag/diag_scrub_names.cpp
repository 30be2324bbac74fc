// Key words and the names that hold them.
#include "app/diag/diag_scrub_names.h"

#include <QChar>

#include <vector>

namespace diag_scrub::detail {
namespace {

char32_t fold(char32_t c) {
    if (c < 0x80) return c >= 'A' && c <= 'Z' ? c + 32 : c;
    // From the CJK radicals to Yi, and Hangul: scripts without case.
    if ((c >= 0x2e80 && c < 0xa640) || (c >= 0xac00 && c < 0xd7a4)) return c;
    return QChar::toCaseFolded(c);
}

// The key words by their case-folded code points.
class KeyTrie {
  public:
    KeyTrie() {
        m_nodes.emplace_back();
        for (const KeyWord& w : keyWords()) {
            int n = 0;
            for (char16_t c : w.word) n = childOrNew(n, c);
            m_nodes[size_t(n)].word = &w;
        }
    }
    static constexpr int kNone = -1;
    int child(int node, char32_t c) const {
        const Node& n = m_nodes[size_t(node)];
        if (c < 0x80) return n.ascii[c];
        for (const auto& [code, next] : n.other) {
            if (code == c) return next;
        }
        return kNone;
    }
    const KeyWord* word(int node) const { return m_nodes[size_t(node)].word; }

  private:
    struct Node {
        Node() { ascii.fill(kNone); }
        std::array<int, 128> ascii;
        std::vector<std::pair<char32_t, int>> other;
        const KeyWord* word = nullptr;
    };
    int childOrNew(int node, char32_t c) {
        if (const int found = child(node, c); found != kNone) return found;
        const int made = int(m_nodes.size());
        m_nodes.emplace_back();
        Node& n = m_nodes[size_t(node)];
        if (c < 0x80) {
            n.ascii[c] = made;
        } else {
            n.other.emplace_back(c, made);
        }
        return made;
    }
    std::vector<Node> m_nodes;
};

const KeyTrie& keyTrie() {
    static const KeyTrie& trie = *new KeyTrie;
    return trie;
}

}  // namespace

bool mayStartKeyWord(uint8_t b) {
    static const std::array<bool, 256>& starts = *new std::array<bool, 256>([] {
        std::array<bool, 256> table{};
        for (const KeyWord& w : keyWords()) {
            const char16_t c = w.word.front();
            if (c < 0x80) {
                table[c] = true;
                if (c >= 'a' && c <= 'z') table[c - 32] = true;
            }
        }
        // Beyond ASCII: the start of any character, which may fold to a key word's letter.
        for (size_t lead = 0xc0; lead < 0x100; ++lead) table[lead] = true;
        return table;
    }());
    return starts[b];
}

KeyWordsAt keyWordsFrom(std::string_view t, size_t at, size_t end, bool gluedOnly) {
    const KeyTrie& trie = keyTrie();
    KeyWordsAt found;
    int node = 0;
    size_t j = at;
    while (j < end) {
        size_t len = 0;
        node = trie.child(node, fold(codePointAt(t, j, &len)));
        if (node == KeyTrie::kNone) break;
        j += len;
        const KeyWord* w = trie.word(node);
        if (w && (!gluedOnly || w->glue == Glue::any) && found.count < found.words.size())
            found.words[found.count++] = {w, j};
    }
    return found;
}

namespace {

// Whether a word ends, or begins, between the code point before `k` and the one at `k`, within
// the name [a, b): at its edges, at any character not a letter or digit ("_", "-", "."), where a
// lower-case letter meets an upper-case one ("userPassword"), and before the last capital of a
// run followed by a lower-case letter ("APIKey").
bool wordBoundary(std::string_view t, size_t a, size_t b, size_t k) {
    if (k <= a || k >= b) return true;
    size_t start = 0;
    size_t len = 0;
    const char32_t prev = codePointBefore(t, k, &start);
    const char32_t cur = codePointAt(t, k, &len);
    if (!QChar::isLetterOrNumber(prev) || !QChar::isLetterOrNumber(cur)) return true;
    if (QChar::isLower(prev) && QChar::isUpper(cur)) return true;
    if (QChar::isUpper(prev) && QChar::isUpper(cur) && k + len < b) {
        size_t nextLen = 0;
        return QChar::isLower(codePointAt(t, k + len, &nextLen));
    }
    return false;
}

}  // namespace

bool gluedBefore(std::string_view t, size_t at) {
    if (at == 0) return false;
    const std::string_view before = t.substr(0, at);
    return isAsciiAlnum(t[at - 1]) || before.ends_with("***") || before.ends_with("已隐去>");
}

std::optional<Key> keyOfName(std::string_view t, size_t a, size_t b, bool glued) {
    std::optional<Key> key;
    size_t lastStart = a;
    for (size_t i = a; i < b;) {
        size_t len = 0;
        codePointAt(t, i, &len);
        std::optional<bool> startsWord;
        // A name glued to a mask does not start a word: the stars stood for letters.
        const auto partStart = [&] {
            if (!startsWord) startsWord = i == a ? !glued : wordBoundary(t, a, b, i);
            return *startsWord;
        };
        // The longest key word here that counts.
        const KeyWordsAt found = keyWordsAt(t, i, b, false);
        for (size_t k = found.count; k-- > 0;) {
            const KeyWord& w = *found.words[k].word;
            const size_t j = found.words[k].end;
            const bool partEnd = wordBoundary(t, a, b, j);
            // "passwordNew" also as "passwordnew"; "密码错误" is no password.
            const bool prefix =
                w.password && w.word.front() < 0x80 && isAsciiAlnum(t[j]) && partStart();
            const bool counts = w.glue == Glue::alone ? partEnd && partStart() : partEnd || prefix;
            if (!counts) continue;
            if (!key) key.emplace();
            key->password |= w.password;
            key->header |= w.header;
            key->code |= w.code;
            lastStart = i;
            break;
        }
        i += len;
    }
    if (!key) return key;
    key->nameStart = a;
    // A name with words before its key word joined by "-" is a header's ("X-Auth-Token").
    const size_t window = lastStart - std::min<size_t>(lastStart - a, 48);
    key->header |= t.substr(window, lastStart - window).find('-') != std::string_view::npos;
    const std::string_view name = t.substr(a, b - a);
    key->workingDir = (name.size() == 3 && startsWithNoCase(name, 0, "pwd")) ||
                      (name.size() == 6 && startsWithNoCase(name, 0, "oldpwd"));
    return key;
}

size_t nameEndFrom(std::string_view t, size_t at, size_t end) {
    size_t q = at;
    while (q < end) {
        size_t len = 0;
        if (!isNamePart(codePointAt(t, q, &len))) break;
        q += len;
    }
    if (q > at + 1 && t[q - 1] == '-' && q < end && t[q] == '>') --q;
    return q;
}

}  // namespace diag_scrub::detail
