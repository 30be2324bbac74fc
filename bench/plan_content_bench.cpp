#include <benchmark/benchmark.h>

#include <QString>

#include "app/account/plan_content.h"
#include "bench/bench_report.h"

namespace {

// A panel template as operators paste them: a styled header box, icon lines, coloured offers,
// dividers, comments and a style block; about 4 KB.
QString planTemplate() {
    QString html = QStringLiteral(
        "<!-- copied from the shop template --><style>.subscription-container{padding:12px}"
        ".price-text{color:#3268b2}</style>"
        "<div class=\"subscription-container\"><div class=\"subscription-text\">Pro 月付</div>"
        "<svg width=\"60\" height=\"20\"><rect width=\"60\" height=\"20\" rx=\"10\"/>"
        "<text x=\"8\" y=\"14\">热卖</text></svg>"
        "<span class=\"price-text\">&yen;25</span><p class=\"recommend-text\">适合日常使用</p>"
        "</div>");
    const char* icons[] = {"fa fa-globe",          "fa fa-bolt", "fa fa-users",     "fa fa-clock",
                           "fa fa-tachometer-alt", "fa fa-tv",   "fa fa-shield-alt"};
    for (int i = 0; i < 28; ++i) {
        html += QStringLiteral(
                    "<div class=\"item\"><p><i class=\"%1\"></i> 第 %2 项:"
                    "<strong>%3 GB</strong> 每月流量&nbsp;&middot;&nbsp;不限速</p>"
                    "</div>\n")
                    .arg(QString::fromLatin1(icons[i % 7]))
                    .arg(i + 1)
                    .arg(100 * (i + 1));
        if (i % 7 == 6) html += QStringLiteral("<div class=\"grey-line\"></div>\n");
    }
    html += QStringLiteral("<p style=\"color: #d93025;\">限时优惠:首月 <b>8 折</b></p>");
    return html;
}

void BM_ParseTemplate4K(benchmark::State& state) {
    const QString html = planTemplate();
    for (auto _ : state) benchmark::DoNotOptimize(plan_content::parsePlanHtml(html));
    state.SetBytesProcessed(state.iterations() * html.size() * 2);
    state.counters["chars"] = double(html.size());
}
BENCHMARK(BM_ParseTemplate4K)->Unit(benchmark::kMicrosecond)->Apply(bench::worstOfRuns);

// Nesting as deep as the argument, one word at the bottom.
void BM_ParseNestedDivs(benchmark::State& state) {
    const int depth = int(state.range(0));
    const QString html =
        QString("<div>").repeated(depth) + "deep" + QString("</div>").repeated(depth);
    for (auto _ : state) benchmark::DoNotOptimize(plan_content::parsePlanHtml(html));
    state.counters["chars"] = double(html.size());
}
BENCHMARK(BM_ParseNestedDivs)
    ->Arg(2000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->Apply(bench::worstOfRuns);

void BM_ParsePlainText1M(benchmark::State& state) {
    QString html;
    const QString line = QStringLiteral("每月 100 GB 流量, all lines, three devices & more\n");
    while (html.size() < 1024 * 1024) html += line;
    for (auto _ : state) benchmark::DoNotOptimize(plan_content::parsePlanHtml(html));
    state.counters["chars"] = double(html.size());
}
BENCHMARK(BM_ParsePlainText1M)->Unit(benchmark::kMillisecond)->Apply(bench::worstOfRuns);

// The template repeated to the argument's KiB, and the same with every tag left open (no ">"
// after the first "<p" or "<div"): the time per KiB stays the same from 64 KiB to 1 MiB.
void BM_ParseLong(benchmark::State& state, bool open) {
    const qsizetype kib = state.range(0);
    QString html;
    const QString part =
        open ? QStringLiteral("<p <div <!-- <style <li class=\"a ") : planTemplate();
    while (html.size() < kib * 1024) html += part;
    for (auto _ : state) benchmark::DoNotOptimize(plan_content::parsePlanHtml(html));
    state.counters["us per KiB"] =
        benchmark::Counter(double(kib) / 1e6, benchmark::Counter::kIsIterationInvariantRate |
                                                  benchmark::Counter::kInvert);
}
BENCHMARK_CAPTURE(BM_ParseLong, template, false)
    ->Arg(64)
    ->Arg(256)
    ->Arg(1024)
    ->Unit(benchmark::kMillisecond)
    ->Apply(bench::worstOfRuns);
BENCHMARK_CAPTURE(BM_ParseLong, open_tags, true)
    ->Arg(64)
    ->Arg(256)
    ->Arg(1024)
    ->Unit(benchmark::kMillisecond)
    ->Apply(bench::worstOfRuns);

// The two header boxes that once took time quadratic in their length: a tag whose name alternates
// a letter and the long s (a word boundary at every character), and one tag with the title's
// class attribute again and again.
void BM_ParseHostileHeader(benchmark::State& state, bool longS) {
    const qsizetype kib = state.range(0);
    QString tag = QStringLiteral("<div class=\"subscription-container\"><");
    const QString unit =
        longS ? QStringLiteral("a\u017F") : QStringLiteral(" class=\"subscription-text\"");
    if (!longS) tag += QStringLiteral("span");
    while (tag.size() < kib * 1024) tag += unit;
    const QString html = tag + QStringLiteral(" class=\"subscription-text\">x</div>");
    for (auto _ : state) benchmark::DoNotOptimize(plan_content::parsePlanHtml(html));
    state.counters["us per KiB"] =
        benchmark::Counter(double(kib) / 1e6, benchmark::Counter::kIsIterationInvariantRate |
                                                  benchmark::Counter::kInvert);
}
BENCHMARK_CAPTURE(BM_ParseHostileHeader, long_s_name, true)
    ->Arg(64)
    ->Arg(1024)
    ->Unit(benchmark::kMillisecond)
    ->Apply(bench::worstOfRuns);
BENCHMARK_CAPTURE(BM_ParseHostileHeader, many_classes, false)
    ->Arg(64)
    ->Arg(1024)
    ->Unit(benchmark::kMillisecond)
    ->Apply(bench::worstOfRuns);

}  // namespace
