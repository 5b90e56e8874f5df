// Stage text: 1 MB (2^20 UTF-16 units) of pasted text checked against the
// restrict map of a 1,000-unit restrict string (250 ranges), the whole
// paste accepted, so every unit is tested; the map's build from the string
// is timed with it. A second row keeps only the accepted units (what a
// filtering paste would insert), the work Node's String.replace does with
// the same character class: stage_text_peer.js times that (run it beside).
// A third row times a typed character to the "change" report.
#include <benchmark/benchmark.h>

#include <string>

#include "ios/text_input/ct_stage_text.h"
#include "ios/text_input/restrict_map.h"

namespace bench_stage_text {

namespace {

// Shared with stage_text_peer.js: 250 ranges of 4 code units from U+4E00.
std::u16string restrictString() {
  std::u16string s;
  for (int i = 0; i < 250; ++i) {
    s += char16_t(0x4E00 + i * 7);
    s += u'-';
    s += char16_t(0x4E00 + i * 7 + 3);
    s += u' ';  // the space is accepted too
  }
  s.pop_back();
  return s;
}

// 2^20 units, each inside one of the ranges (a linear congruential walk).
std::u16string pastedText() {
  std::u16string t;
  t.reserve(1 << 20);
  uint32_t x = 7;
  for (int i = 0; i < (1 << 20); ++i) {
    x = x * 1103515245u + 12345u;
    uint32_t r = (x >> 8) % 250, k = (x >> 20) % 4;
    t += char16_t(0x4E00 + r * 7 + k);
  }
  return t;
}

void BM_RestrictMapAcceptsPaste(benchmark::State& state) {
  const std::u16string restrict = restrictString(), text = pastedText();
  for (auto _ : state) {
    tq::ios::RestrictMap map(restrict, true);
    bool ok = map.acceptsAll(text);
    benchmark::DoNotOptimize(ok);
    if (!ok) state.SkipWithError("paste refused");
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size() * 2));
}
BENCHMARK(BM_RestrictMapAcceptsPaste)->Unit(benchmark::kMillisecond);

void BM_RestrictMapFiltersPaste(benchmark::State& state) {
  const std::u16string restrict = restrictString(), text = pastedText();
  for (auto _ : state) {
    tq::ios::RestrictMap map(restrict, true);
    std::u16string kept;
    kept.reserve(text.size());
    for (char16_t c : text)
      if (map.isCharAvailable(c)) kept += c;
    benchmark::DoNotOptimize(kept.data());
    if (kept.size() != text.size()) state.SkipWithError("units refused");
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size() * 2));
}
BENCHMARK(BM_RestrictMapFiltersPaste)->Unit(benchmark::kMillisecond);

// A typed character to the "change" report: the keyboard's text into the
// focused control, through the maximum and the restrict map, to the
// platform stage text's listener (the script event's dispatch is not in
// it), then the deletion back.
struct CountingListener final : tq::StageTextListener {
  int64_t changes = 0;
  void focusChanged(bool) override {}
  void textChanged() override { ++changes; }
  bool softKeyboardActivating() override { return false; }
  void softKeyboardActivate(const tq::SRECT&) override {}
  void softKeyboardDeactivate(const char*) override {}
  bool keyEvent(int32_t, int32_t, bool) override { return false; }
  void viewPortApplied() override {}
};

void BM_TypedCharacterToChange(benchmark::State& state) {
  CountingListener listener;
  tq::ios::CTStageText text(&listener, tq::StageTextEnvironment{});
  text.setRestrict(std::u16string(u"0-9"));
  text.setMaxChars(3);
  tq::StageTextPlacement placement;
  text.setStage(placement);
  tq::SRECT port;
  port.xmin = 0, port.xmax = 100, port.ymin = 0, port.ymax = 30;
  text.updateViewPort(&placement, port);
  text.assignFocus();
  auto* control = text.controller()->textView();
  for (auto _ : state) {
    control->typeText(u"4");
    control->deleteBackward();
  }
  if (listener.changes != 2 * int64_t(state.iterations())) state.SkipWithError("changes missing");
  text.endEditing();
  text.clearStage();
}
BENCHMARK(BM_TypedCharacterToChange)->Unit(benchmark::kMicrosecond);

}  // namespace

}  // namespace bench_stage_text
