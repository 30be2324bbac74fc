/*
 * Picks one address from the brand's website list and hands it to the system browser. With several
 * mirrors, the picker starts all the probes together and chooses by list position once their
 * results are in.
 */
#include "app/pages/website_entry.h"

#include <vector>

#include "app/account/purchase_flow.h"
#include "app/async/async.h"
#include "app/net/net_client.h"

bool WebsiteEntry::visible(const BrandConfig& config) {
    return !config.websiteUrls.isEmpty();
}

QCoro::Task<QString> WebsiteEntry::open(BrandConfig config) {
    if (config.websiteUrls.isEmpty()) co_return QString();
    const QString address = co_await pickReachable(config.websiteUrls);
    co_return PurchaseFlow::launchExternal(address) ? address : QString();
}

QCoro::Task<QString> WebsiteEntry::pickReachable(QStringList urls) {
    if (urls.isEmpty()) co_return QString();
    // A lone address is returned unprobed, since no result could change the choice.
    if (urls.size() == 1) co_return urls.first();
    std::vector<QCoro::Task<bool>> probes;
    probes.reserve(size_t(urls.size()));
    for (const QString& url : urls) probes.push_back(net_client::quickProbe(url, kProbeMs));
    auto all = allOf(std::move(probes));
    const std::vector<bool> answered = co_await all;
    // Answers of {false, true, true} return the second address.
    for (size_t i = 0; i < answered.size() && i < size_t(urls.size()); ++i) {
        if (answered[i]) co_return urls.at(qsizetype(i));
    }
    co_return urls.first();
}
