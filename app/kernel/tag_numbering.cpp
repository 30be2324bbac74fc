#include "app/kernel/tag_numbering.h"

#include <algorithm>
#include <utility>

namespace {

const QString& blankName() {
    static const QString blank = QStringLiteral("节点");
    return blank;
}

}  // namespace

TagNumbering::TagNumbering(const QList<ProxyNode>& nodes) : m_nodes(nodes) {
    m_ids.reserve(size_t(nodes.size()));
    for (qsizetype i = 0; i < nodes.size(); ++i) {
        const QStringView trimmed = QStringView(nodes[i].name).trimmed();
        const auto [it, added] = m_idOf.try_emplace(
            trimmed.isEmpty() ? QStringView(blankName()) : trimmed, uint32_t(m_idOf.size()));
        if (added) m_firstLine.push_back(i);
        m_ids.push_back(it->second);
    }
    // A long list's names lie far apart in memory: tags are made from the first line of each
    // name only, so each name's text is read once, not once per line.
    m_nameOf.resize(m_firstLine.size());
    for (const auto& [name, id] : m_idOf) {
        m_nameOf[id] = name;
        m_mayCollide = m_mayCollide || name.endsWith(u')');
    }
    m_utf8Of.resize(m_firstLine.size());
    m_counts.assign(m_firstLine.size(), 0);
}

void TagNumbering::restart() {
    m_line = 0;
    std::fill(m_counts.begin(), m_counts.end(), 0);
}

std::pair<uint32_t, qint64> TagNumbering::advance() {
    const uint32_t id = m_ids[size_t(m_line++)];
    qint64& count = m_counts[id];
    ++count;
    // Numbered tags of different names cannot meet, since "name (n)" gives back its name and
    // number: only a line's own name can be in the way.
    if (count > 1 && m_mayCollide) {
        while (m_idOf.find(numbered(id, count)) != m_idOf.end()) ++count;
    }
    return {id, count};
}

QString TagNumbering::numbered(uint32_t id, qint64 number) const {
    return m_nameOf[id].toString() + QStringLiteral(" (") + QString::number(number) + u')';
}

QString TagNumbering::next() {
    const auto [id, number] = advance();
    if (number > 1) return numbered(id, number);
    const QString& own = m_nodes[m_firstLine[id]].name;
    const QStringView name = m_nameOf[id];
    const bool whole = name.data() == own.constData() && name.size() == own.size();
    return whole ? own : name.toString();
}

const std::string& TagNumbering::nextUtf8() {
    const auto [id, number] = advance();
    std::string& name = m_utf8Of[id];
    if (name.empty()) {
        const QByteArray bytes = m_nameOf[id].toUtf8();
        name.assign(bytes.constData(), size_t(bytes.size()));
    }
    if (number == 1) return name;
    m_text = name;
    m_text += " (";
    m_text += std::to_string(number);
    m_text += ')';
    return m_text;
}
