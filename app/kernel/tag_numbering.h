#pragma once

#include <QList>
#include <QString>
#include <QStringView>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/prefs/proxy_node.h"

// The outbound tag of every line, made in line order: the trimmed name ("节点" when blank), and
// for the n-th line of a name "name (n)", never a text that is some line's own name. Tags are
// made one at a time, so a long list needs no text per line: at 100,000 lines that many small
// blocks are handed back to the system after each build and faulted in again on the next.
class TagNumbering {
  public:
    // The list must outlive the numbering.
    explicit TagNumbering(const QList<ProxyNode>& nodes);

    // Back to the first line.
    void restart();
    // The next line's tag.
    QString next();
    // The same as UTF-8; valid until the next call.
    const std::string& nextUtf8();

  private:
    // std::hash over the UTF-16 code units: far cheaper per name than Qt's seeded string hash.
    struct ViewHash {
        size_t operator()(QStringView text) const noexcept {
            return std::hash<std::u16string_view>{}(std::u16string_view(
                reinterpret_cast<const char16_t*>(text.utf16()), size_t(text.size())));
        }
    };

    // The next line's name id and its number (1 for the name itself).
    std::pair<uint32_t, qint64> advance();
    QString numbered(uint32_t id, qint64 number) const;

    const QList<ProxyNode>& m_nodes;
    // Every line's own name, numbered in order of first appearance.
    std::unordered_map<QStringView, uint32_t, ViewHash> m_idOf;
    std::vector<uint32_t> m_ids;         // by line
    std::vector<qsizetype> m_firstLine;  // by name id
    std::vector<QStringView> m_nameOf;   // by name id
    std::vector<std::string> m_utf8Of;   // by name id
    std::vector<qint64> m_counts;        // by name id: the last number given
    // Only a name ending in ")" can equal a numbered tag; without one, nothing is looked up.
    bool m_mayCollide = false;
    qsizetype m_line = 0;
    std::string m_text;
};
