// tq-app's launch on the first-light bundle beside the bare EGL peer
// (bench/standin_egl_peer.cpp: surfaceless EGL, an ES 3 context, one
// 1280 x 800 clear and read-back), in alternated rounds:
//  - launch to the first presented frame: from the spawn to the line
//    "start-up: stage shown", which tq-app prints just after the first
//    frame after the entry step was presented (headless, virtual clock;
//    the first refresh only makes the display context);
//  - the whole process, to its exit (the scenario quits at frame 2);
//  - the peer's whole process;
//  - each start-up step tq-app prints ("start-up: heap", "runtime", ...):
//    the time from the step before (the first from the spawn), and from
//    the stage shown to the exit (the teardown).
// Prints medians with min and max and the ratios of medians. Given another
// tq-app (an earlier build, say), each round runs it too, in turn with this
// one and the peer, and prints its figures beside them: its steps, and each
// round's ratio of this build to it.
//
//   tq_bench_startup [ROUNDS] [OTHER_TQ_APP]   (default 9 rounds)
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double millisSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Run {
  bool ok = false;
  double firstFrame = -1;  // ms to the marker line (-1: none)
  double exit = 0;         // ms to the exit
  // Each "start-up: " line in order: its name and ms from the spawn.
  std::vector<std::pair<std::string, double>> steps;
};

// Spawns argv with its standard output piped; notes when a line equal to
// `marker` arrives and when the process ends.
Run timed(const std::vector<std::string>& args, const char* marker) {
  Run r;
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) return r;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const Clock::time_point start = Clock::now();
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeFds[1]);
  if (spawned != 0) {
    ::close(pipeFds[0]);
    return r;
  }
  std::string line;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0) {
    for (ssize_t i = 0; i < n; ++i) {
      if (buffer[i] != '\n') {
        line += buffer[i];
        continue;
      }
      if (marker && r.firstFrame < 0 && line == marker) r.firstFrame = millisSince(start);
      if (line.rfind("start-up: ", 0) == 0) r.steps.emplace_back(line.substr(10), millisSince(start));
      line.clear();
    }
  }
  ::close(pipeFds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  r.exit = millisSince(start);
  r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0 && (!marker || r.firstFrame >= 0);
  return r;
}

struct Summary {
  double median, min, max;
};
Summary summarise(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return {v[(v.size() - 1) / 2], v.front(), v.back()};
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
  char folder[] = "/tmp/tq-startup-bench-XXXXXX";
  if (!::mkdtemp(folder)) return 1;
  const std::string scenario = std::string(folder) + "/first";
  if (FILE* f = std::fopen(scenario.c_str(), "w")) {
    std::fputs("frame 2 quit\n", f);
    std::fclose(f);
  }
  const std::vector<std::string> app = {TQ_APP_PATH, "--capture-dir", folder, "--scenario", scenario,
                                        TQ_FIRSTLIGHT_BUNDLE};
  const std::vector<std::string> peer = {TQ_BENCH_EGL_PEER};
  std::vector<std::string> other = app;
  const bool withOther = argc > 2;
  if (withOther) other[0] = argv[2];
  std::vector<double> first, whole, bare, otherFirst, otherWhole;
  // Per step of tq-app's start-up (in the order of the first round): the
  // time since the step before.
  std::vector<std::string> stepNames;
  std::vector<std::vector<double>> stepTimes, otherStepTimes;
  // A run's steps, when it printed the first round's, added to `times`.
  auto addSteps = [&](const Run& r, std::vector<std::vector<double>>& times) {
    if (r.steps.size() + 1 != stepNames.size()) return;
    double before = 0;
    for (size_t k = 0; k < r.steps.size(); ++k) {
      if (r.steps[k].first != stepNames[k]) return;
    }
    for (size_t k = 0; k < r.steps.size(); ++k) {
      times[k].push_back(r.steps[k].second - before);
      before = r.steps[k].second;
    }
    times.back().push_back(r.exit - before);
  };
  for (int i = 0; i < rounds; ++i) {
    // The order turns each round, so no side always follows another.
    Run a, p, o;
    o.ok = !withOther;
    for (int k = 0; k < 3; ++k) {
      const int which = (i + k) % 3;
      if (which == 0) a = timed(app, "start-up: stage shown");
      if (which == 1) p = timed(peer, nullptr);
      if (which == 2 && withOther) o = timed(other, "start-up: stage shown");
    }
    if (!a.ok || !p.ok || !o.ok) {
      std::fprintf(stderr, "round %d failed (tq-app %d, peer %d, other %d)\n", i, a.ok, p.ok, o.ok);
      return 1;
    }
    first.push_back(a.firstFrame);
    if (i == 0) {
      for (const auto& [name, at] : a.steps) stepNames.push_back(name);
      stepNames.push_back("the exit (teardown)");
      stepTimes.resize(stepNames.size());
      otherStepTimes.resize(stepNames.size());
    }
    addSteps(a, stepTimes);
    if (withOther) addSteps(o, otherStepTimes);
    whole.push_back(a.exit);
    bare.push_back(p.exit);
    if (withOther) {
      otherFirst.push_back(o.firstFrame);
      otherWhole.push_back(o.exit);
    }
  }
  ::unlink(scenario.c_str());
  ::rmdir(folder);
  const Summary f = summarise(first), w = summarise(whole), b = summarise(bare);
  std::printf("%d alternated rounds\n", rounds);
  std::printf("tq-app launch to first presented frame: %.0f ms (%.0f-%.0f)\n", f.median, f.min, f.max);
  std::printf("tq-app whole process: %.0f ms (%.0f-%.0f)\n", w.median, w.min, w.max);
  std::printf("EGL peer whole process: %.0f ms (%.0f-%.0f)\n", b.median, b.min, b.max);
  std::printf("ratio first frame / peer: %.2f; whole process / peer: %.2f\n", f.median / b.median, w.median / b.median);
  for (size_t k = 0; k < stepNames.size(); ++k) {
    if (stepTimes[k].empty()) continue;
    const Summary st = summarise(stepTimes[k]);
    std::printf("  to %-34s %6.1f ms (%.1f-%.1f)", stepNames[k].c_str(), st.median, st.min, st.max);
    if (withOther && !otherStepTimes[k].empty()) {
      const Summary ot = summarise(otherStepTimes[k]);
      std::printf("   other %6.1f ms (%.1f-%.1f)", ot.median, ot.min, ot.max);
    }
    std::printf("\n");
  }
  if (withOther) {
    const Summary of = summarise(otherFirst), ow = summarise(otherWhole);
    std::printf("other tq-app (%s) launch to first presented frame: %.0f ms (%.0f-%.0f)\n", argv[2], of.median,
                of.min, of.max);
    std::printf("other tq-app whole process: %.0f ms (%.0f-%.0f)\n", ow.median, ow.min, ow.max);
    std::printf("other: ratio first frame / peer: %.2f; this / other first frame: %.2f\n", of.median / b.median,
                f.median / of.median);
    // Each round's own ratios: the two builds ran next to each other.
    std::vector<double> firstRatio, wholeRatio;
    for (size_t i = 0; i < first.size(); ++i) {
      firstRatio.push_back(first[i] / otherFirst[i]);
      wholeRatio.push_back(whole[i] / otherWhole[i]);
    }
    const Summary fr = summarise(firstRatio), wr = summarise(wholeRatio);
    std::printf("this / other, each round: first frame %.3f (%.3f-%.3f), whole process %.3f (%.3f-%.3f)\n", fr.median,
                fr.min, fr.max, wr.median, wr.min, wr.max);
  }
  return 0;
}
