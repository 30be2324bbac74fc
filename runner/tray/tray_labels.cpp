/*
 * Holds the one process-wide table of tray texts. It starts as the built-in Chinese set, and
 * SetTrayLabels lays translated texts over it slot by slot. Readers get references into the live
 * table, so one kept across a later set shows the new text.
 */
#include "runner/tray/tray_labels.h"

namespace runner::tray {

namespace {

TrayLabels& Current() {
    static TrayLabels labels = DefaultTrayLabels();
    return labels;
}

}  // namespace

// Tied to the TrayLabel enum by position alone: "wayFast" is index 5 here, in the enum and in
// DefaultTrayLabels. A new label goes into the same place in all three, and kTrayLabelCount grows
// with it.
const std::array<const char*, kTrayLabelCount> kTrayLabelKeys = {
    "showWindow",       "connect",        "disconnect",    "quit",          "wayMenu",
    "wayFast",          "wayTun",         "nodesMenu",     "nodesEmpty",    "moreNodes",
    "stRunning",        "stStarting",     "stStopping",    "stStopped",     "stUnknown",
    "disconnectFailed", "closeHintTitle", "closeHintBody", "stNotInEffect", "stUnreachable",
    "proxyLeftTitle",   "proxyLeftBody",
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
        u"系统代理还指着本程序",
        u"没能把系统代理改回去：它还指着 {server}，本程序退出后这个地址不会再有回应，"
        u"跟随系统代理的程序都会连不上网。请手动关掉：Windows 设置 → 网络和 Internet → 代理 → "
        u"把「使用代理服务器」关掉。",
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
