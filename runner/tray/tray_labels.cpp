#include "runner/tray/tray_labels.h"

namespace runner::tray {

namespace {

TrayLabels& Current() {
    static TrayLabels labels = DefaultTrayLabels();
    return labels;
}

}  // namespace

const std::array<const char*, kTrayLabelCount> kTrayLabelKeys = {
    "showWindow",       "connect",        "disconnect",    "quit",          "wayMenu",
    "wayFast",          "wayTun",         "nodesMenu",     "nodesEmpty",    "moreNodes",
    "stRunning",        "stStarting",     "stStopping",    "stStopped",     "stUnknown",
    "disconnectFailed", "closeHintTitle", "closeHintBody", "stNotInEffect", "stUnreachable",
};

TrayLabels DefaultTrayLabels() {
    return {{
        u"显示主界面",
        u"连接",
        u"断开",
        u"退出",
        u"连接方式",
        u"快速模式",
        u"虚拟网卡",
        u"连接线路",
        u"暂无线路",
        u"还有 {n} 条，请到主界面选",
        u"已连接",
        u"连接中…",
        u"断开中…",
        u"未连接",
        u"状态未知",
        u"断开失败，请再试一次",
        u"程序还在后台运行",
        u"窗口关掉了，程序还在这儿。左键点这个图标可以再打开；要彻底退出，右键它选「退出」。",
        u"代理没生效",
        u"连不上小助手，连接状态未知",
    }};
}

const TrayLabels& CurrentTrayLabels() {
    return Current();
}

const std::u16string& TrayLabelText(TrayLabel label) {
    return Current()[label];
}

void SetTrayLabels(const TrayLabels& labels) {
    TrayLabels& current = Current();
    if (&labels == &current) return;
    for (size_t i = 0; i < kTrayLabelCount; ++i) {
        if (!labels.texts[i].empty()) current.texts[i] = labels.texts[i];
    }
}

void ResetTrayLabelsForTest() {
    Current() = DefaultTrayLabels();
}

}  // namespace runner::tray
