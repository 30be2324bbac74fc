#pragma once

#include <QHostAddress>
#include <QTcpServer>

// A loopback port that nothing listens on: taken from the system and given back at once.
inline quint16 closedPort() {
    QTcpServer server;
    server.listen(QHostAddress::LocalHost);
    const quint16 port = server.serverPort();
    server.close();
    return port;
}
