#pragma once

#include <QString>

#include <string>

namespace runner {

// The quit's last word when the user's proxy settings could not be given back: a message box, in
// the user's language, saying the system proxy still names `server`, where nothing will answer
// once the program has gone, and how to turn it off. Returns once the user has closed it.
void ShowProxyLeftNotice(const std::string& server);

struct ProxyLeftTexts {
    QString title;
    QString body;
};
// The texts as the box shows them, `server` put in.
ProxyLeftTexts ProxyLeftNoticeTexts(const std::string& server);

}  // namespace runner
