// A 100 KB page loaded, laid out and drawn by the web view stand-in (markup
// made safe, litehtml layout at 1024 px, the first 1024 x 768 drawn with
// cairo) beside Debian's weasyprint rendering the same file to PDF (its
// process start included: that is what running it costs). The two run in
// alternated rounds in one process; the counters give each side's median
// and the ratio (goal: ours under 0.25x).
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "standin/webkit/web_view.h"

extern char** environ;

namespace bench_web_page {

namespace {

std::string makePage() {
  std::string page = "<html><head><title>Bench</title><style>.box{background:#fc8;border:1px solid #333;"
                     "padding:4px;margin:4px}</style></head><body>";
  int n = 0;
  while (page.size() < 100 * 1024) {
    page += "<h2>Section " + std::to_string(n) + "</h2><p>Lorem ipsum dolor sit amet, consectetur adipiscing "
            "elit, sed do <b>eiusmod</b> tempor <i>incididunt</i> ut labore et dolore magna aliqua. "
            "<a href='#s'>Ut enim</a> ad minim veniam.</p><div class='box'>Box " + std::to_string(n) +
            "</div><ul><li>one</li><li>two</li><li>three</li></ul><table><tr><td>a</td><td>b</td></tr>"
            "<tr><td>c</td><td>d</td></tr></table>";
    ++n;
  }
  return page + "</body></html>";
}

double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

double ours(const std::string& page) {
  std::vector<uint32_t> pixels;
  double t = now();
  int h = tq::standin::webkit::renderHtmlForTest(page, 1024, 768, &pixels);
  benchmark::DoNotOptimize(h);
  return now() - t;
}

double weasyprint(const std::string& in, const std::string& out) {
  const char* argv[] = {"weasyprint", "-q", in.c_str(), out.c_str(), nullptr};
  double t = now();
  pid_t pid;
  if (posix_spawnp(&pid, "weasyprint", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return now() - t;
}

void BM_PageBesideWeasyprint(benchmark::State& state) {
  std::string page = makePage();
  std::string dir = "/tmp/tq-web-page-bench-" + std::to_string(getpid());
  std::string in = dir + ".html", out = dir + ".pdf";
  std::ofstream(in) << page;
  std::vector<double> a, b;
  for (auto _ : state) {
    for (int round = 0; round < 5; ++round) {
      a.push_back(ours(page));
      double w = weasyprint(in, out);
      if (w < 0) {
        state.SkipWithError("weasyprint did not run");
        return;
      }
      b.push_back(w);
    }
  }
  std::remove(in.c_str());
  std::remove(out.c_str());
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  std::vector<double> ratios;
  for (size_t i = 0; i < a.size(); ++i) ratios.push_back(a[i] / b[i]);
  std::sort(ratios.begin(), ratios.end());
  state.counters["ours_ms"] = median(a) * 1000;
  state.counters["weasyprint_ms"] = median(b) * 1000;
  state.counters["ratio"] = median(ratios);
  state.counters["ratio_min"] = ratios.front();
  state.counters["ratio_max"] = ratios.back();
  state.counters["page_bytes"] = static_cast<double>(page.size());
}
BENCHMARK(BM_PageBesideWeasyprint)->Iterations(1)->Unit(benchmark::kMillisecond);

// Ours alone, for profiles.
void BM_PageLayoutAndDraw(benchmark::State& state) {
  std::string page = makePage();
  for (auto _ : state) benchmark::DoNotOptimize(ours(page));
}
BENCHMARK(BM_PageLayoutAndDraw)->Unit(benchmark::kMillisecond);

// Tables nested 16, 20 and 30,000 deep, one cell of text and one holding
// the next table per level: the parts of tables past the clean-up's depth
// limit are left out, so the layout library's table pass (which multiplies
// its content's work per level) sees at most that many levels.
void BM_NestedTables(benchmark::State& state) {
  std::string page = "<html><body>";
  for (int64_t i = 0; i < state.range(0); ++i) page += "<table><tr><td>x</td><td>";
  page += "end";
  for (int64_t i = 0; i < state.range(0); ++i) page += "</td></tr></table>";
  page += "</body></html>";
  for (auto _ : state) benchmark::DoNotOptimize(ours(page));
}
BENCHMARK(BM_NestedTables)->Arg(16)->Arg(20)->Arg(30000)->Unit(benchmark::kMillisecond);

}  // namespace

}  // namespace bench_web_page
