#pragma once

#include <cstdint>

// Keeps the answers of loads that may overlap in the order they were asked: a load takes a
// ticket when it starts, and its answer is applied only when no load that started later has been
// applied and nothing changed the data since (a slow answer read the panel as it was before).
class AnswerOrder {
  public:
    using Ticket = std::uint64_t;

    Ticket begin() { return ++m_issued; }
    // The data changed elsewhere: every load begun before now holds an answer from before it.
    void changed() { m_floor = ++m_issued; }
    // True when the answer of `ticket` may be shown, which then outranks every older one.
    bool accept(Ticket ticket) {
        if (ticket <= m_floor) return false;
        m_floor = ticket;
        return true;
    }
    // No load began after this one: nothing else is on its way to take its place.
    bool newest(Ticket ticket) const { return ticket == m_issued; }

  private:
    Ticket m_issued = 0;
    Ticket m_floor = 0;
};
