// The completing reply of a fraction answer: on each of 1,000 frames under
// tq-play (CompletingReplyBenchDoc) the task 1/2 + 3/4 = ? is shown afresh
// on a trainer screen with its numerator written, then the recognizer's
// reply for the denominator completes it; at that frame's exitFrame,
// before the frame is drawn, the verdict must be in (the task accepted
// and judged right). The row gives the frames whose verdict landed in the
// reply's own frame (goal: all of them) and the CPU time a completing
// reply costs: the process's, less that of the same frames without the
// reply (CompletingReplyBenchSetupDoc), per reply. Rounds alternate the
// two (TQ_BENCH_ROUNDS, 9 by default); medians and spread.
#include "game_doc_bench.h"

namespace completing_reply_bench {

namespace fs = std::filesystem;
namespace gdb = tq::game_doc_bench;

void BM_CompletingReplyLandsInItsFrame(benchmark::State& state) {
  const fs::path dir = fs::temp_directory_path() / ("tq-bench-completing-reply-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  const std::string benchDoc = "tq.gamedocs.CompletingReplyBenchDoc",
                    setupDoc = "tq.gamedocs.CompletingReplyBenchSetupDoc";
  if (!gdb::writeMovie(TQ_COMPLETING_REPLY_ASSETS, dir, benchDoc) ||
      !gdb::writeMovie(TQ_COMPLETING_REPLY_ASSETS, dir, setupDoc)) {
    state.SkipWithError("the bench movies could not be written");
    return;
  }
  auto ours = [&](const std::string& documentClass) {
    return "cd '" + dir.string() + "' && XDG_DATA_HOME='" + (dir / "data").string() + "' '" TQ_COMPLETING_REPLY_PLAY
           "' --headless --frames 1003 --random-seed 7 app 'app:/" + documentClass + ".qpv'";
  };
  const int rounds = std::getenv("TQ_BENCH_ROUNDS") ? std::atoi(std::getenv("TQ_BENCH_ROUNDS")) : 9;
  for (auto _ : state) {
    std::vector<double> perReply;
    std::string replies, same;
    for (int i = 0; i < rounds; ++i) {
      const gdb::Round x = gdb::run(ours(benchDoc), dir / "ours.txt");
      const gdb::Round x0 = gdb::run(ours(setupDoc), dir / "ours0.txt");
      if (!x.ok || !x0.ok) {
        state.SkipWithError("tq-play gave no bench line");
        break;
      }
      replies = x.count;
      same = x.checksum;
      perReply.push_back((x.cpuMs - x0.cpuMs) * 1e3 / std::max(1, std::atoi(replies.c_str())));
    }
    if (perReply.size() != size_t(rounds)) break;
    const double m = gdb::median(perReply);
    std::printf("completing replies: %s, verdict in the reply's frame: %s; CPU per completing reply, us: %.1f "
                "(%.1f..%.1f)\n",
                replies.c_str(), same.c_str(), m, *std::min_element(perReply.begin(), perReply.end()),
                *std::max_element(perReply.begin(), perReply.end()));
    state.counters["same_frame"] = std::atof(same.c_str());
    state.counters["reply_us"] = m;
  }
  if (!std::getenv("TQ_BENCH_KEEP")) fs::remove_all(dir);
}
BENCHMARK(BM_CompletingReplyLandsInItsFrame)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace completing_reply_bench
