#pragma once

#include <QString>
#include <QStringList>

// The one road from the app to the panel.
class AirportGateway {
public:
    // The subscription addresses to try in panel mode: the trimmed address, or none when blank.
    static QStringList subscribeCandidates(const QString& address) {
        QString trimmed = address.trimmed();
        return trimmed.isEmpty() ? QStringList() : QStringList{trimmed};
    }
};
