/*
 * A card that is changed in place through setStatus() and two size setters. The button and the
 * choices are made by the caller and become children of the card when they are laid out.
 */
#pragma once

#include <QList>
#include <QString>
#include <QWidget>

#include "app/home/cards/brand_card.h"
#include "app/ui/card_text.h"

class ConnectButton;
class ConnectionZumo;
class QVBoxLayout;

// The mascot, the status texts, the connect button and the choice rows.
class ConnectCard : public BrandCard {
    Q_OBJECT
  public:
    ConnectCard(ConnectButton* button, QList<QWidget*> choices, qreal mascotSize, qreal minHeight,
                QWidget* parent = nullptr);
    void setStatus(const QString& statusText, const QString& statusWord, const QString& subtitle);
    void setMascotSize(qreal size);
    void setMinHeight(qreal minHeight);
    ConnectButton* button() const { return m_button; }
    // setMascotSize() deletes the old mascot and makes another, so don't keep this pointer across
    // that call.
    ConnectionZumo* mascot() const { return m_mascot; }
    CardText* statusLabel() const { return m_status; }
    CardText* subtitleLabel() const { return m_subtitle; }

  private:
    void respace();

    ConnectButton* m_button;
    QList<QWidget*> m_choices;
    QVBoxLayout* m_column;
    ConnectionZumo* m_mascot;
    CardText* m_status;
    CardText* m_subtitle;
    // The last word given to the mascot; empty until setStatus() brings one.
    QString m_word;
    qreal m_mascotSize;
    // Above 0 the gaps can stretch; at 0 they are fixed.
    qreal m_minHeight;
};
