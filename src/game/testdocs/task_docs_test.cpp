// The task documents through tq-play: the first-grade generator on the
// stub game screen with the recognizer's replies, the generator frame, the
// first grade's seeded draws, the one-line displays, the three-numbers
// answer check, and the task line's captures against reviewed goldens.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "font_writer.h"
#include "movie_writer.h"
#include "surface/image/golden_png_test_support.h"
#include "game/testdocs/game_doc_movie.h"
#include "vm/exec/pc/record.h"

namespace tq {
namespace {

namespace fs = std::filesystem;
using moviewriter::BodyForm;
using moviewriter::MovieWriter;

using gamedocs_movie::textOf;

std::vector<uint8_t> taskDocMovie(const std::string& documentClass) {
  std::string error;
  std::vector<uint8_t> movie = gamedocs_movie::gameDocMovie(TQ_GAME_ASSETS_DIR, documentClass, &error);
  if (movie.empty()) ADD_FAILURE() << error;
  return movie;
}

class TaskDocsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    bundle = fs::temp_directory_path() / ("tq_task_docs_" + std::to_string(::getpid()) + "_" + info->name());
    fs::remove_all(bundle);
    fs::create_directories(bundle / "app");
  }
  void TearDown() override { fs::remove_all(bundle); }

  struct Run {
    int status = -1;
    std::string out, err;
    std::vector<std::string> lines;  // the trace lines, without their prefix
  };
  // tq-play headless on the document's movie with the given options, its
  // data folder inside the bundle.
  Run play(const std::string& documentClass, const std::string& options = "--random-seed 7") {
    const std::vector<uint8_t> movie = taskDocMovie(documentClass);
    std::ofstream(bundle / "app" / "game.qpv", std::ios::binary)
        .write(reinterpret_cast<const char*>(movie.data()), std::streamsize(movie.size()));
    const fs::path out = bundle / "stdout.txt", err = bundle / "stderr.txt";
    const std::string command = "cd '" + bundle.string() + "' && XDG_DATA_HOME='" + (bundle / "data").string() +
                                "' '" + TQ_PLAY_PATH + "' --headless --frames 1 " + options +
                                " app 'app:/game.qpv' >'" + out.string() + "' 2>'" + err.string() + "'";
    const int raw = std::system(command.c_str());
    Run r;
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = textOf(out);
    r.err = textOf(err);
    for (size_t at = r.out.find("trace: "); at != std::string::npos; at = r.out.find("trace: ", at + 1))
      r.lines.push_back(r.out.substr(at + 7, r.out.find('\n', at) - at - 7));
    return r;
  }
  // The trace lines that start with `head` (and a space).
  static std::vector<std::string> with(const Run& r, const std::string& head) {
    std::vector<std::string> found;
    for (const std::string& l : r.lines)
      if (l.rfind(head + " ", 0) == 0) found.push_back(l.substr(head.size() + 1));
    return found;
  }
  static std::string one(const Run& r, const std::string& head) {
    std::vector<std::string> found = with(r, head);
    EXPECT_EQ(found.size(), 1u) << head << "\n" << r.out;
    return found.empty() ? "" : found[0];
  }
  static std::vector<double> numbers(const std::string& line) {
    std::istringstream in(line);
    std::vector<double> v;
    std::string word;
    while (in >> word) v.push_back(word == "true" ? 1 : word == "false" ? 0 : std::strtod(word.c_str(), nullptr));
    return v;
  }

  fs::path bundle;
};

std::string joined(const std::vector<std::string>& lines) {
  std::string all;
  for (const std::string& l : lines) all += l + "\n";
  return all;
}

// The loader installs the first-grade generator for sums up to 10; a level
// with the right operand asked poses 3 + ? = 4 (seed 7) laid out with the
// answer widget empty and hidden; a wrong reply turns red at the gap's
// middle and is cleared, an unread one shows a question mark, replies that
// spell no number are never right (a null one is a null error), the right
// one turns green and the next task follows; the all-types setting draws
// every type and each task is right by its own asked number.
TEST_F(TaskDocsTest, TheFirstGradeGeneratorPosesTasksAndJudgesRepliesOnTheGameScreen) {
  Run r = play("tq.gamedocs.TaskDoc");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(joined(r.lines), joined({
                                 "installed [object games.firstGrade::FirstGradeManager] true 46",
                                 "posed 1 3 4 1",
                                 "laid out 50 110 0 470 530 250 false false false false false",
                                 "shown 50 110 0 470 530 250 true true true true true",
                                 "answer 4 false 2 true 290 Img4W",
                                 "cleared 0 false",
                                 "unread ImgQuestion true",
                                 "odd replies false false false",
                                 "null reply 1009",
                                 "answer 3 true 3 true 290 Img3R",
                                 "next 2 1 3 1",
                                 "laid out next 50 110 0 470 530 250 false false false false false",
                                 "all types true true true 60 60",
                                 "GameManagerLoader: no task generator for game type 3 mode 0",
                                 "no generator true true",
                                 "done",
                             }));
}

// Another seed poses other tasks from the same rules.
TEST_F(TaskDocsTest, AnotherSeedPosesAnotherFirstTask) {
  Run a = play("tq.gamedocs.TaskDoc", "--random-seed 7"), b = play("tq.gamedocs.TaskDoc", "--random-seed 8");
  ASSERT_EQ(a.status, 0) << a.out << a.err;
  ASSERT_EQ(b.status, 0) << b.out << b.err;
  const std::vector<double> task = numbers(one(b, "posed"));
  ASSERT_EQ(task.size(), 4u);
  EXPECT_EQ(task[0] + task[1], task[2]);
  EXPECT_EQ(task[3], 1);
  EXPECT_NE(one(a, "posed") + one(a, "next"), one(b, "posed") + one(b, "next"));
}

// The number each reply spells, the no-repeat list's ring of three, loose
// equality of records, a mode without a rule, a generator before its level.
TEST_F(TaskDocsTest, TheGeneratorFrameReadsRepliesAndRemembersTheLastThreeTasks) {
  Run r = play("tq.gamedocs.TaskFrameDoc");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(joined(with(r, "convert")), joined({
                                            "0 4 2 -1 -1 -1 -1 0 -1 42",
                                            "0 4 -1 2 -1 -1 -1 0 -1 42",
                                            "0 4 2 -1 -1 -1 -1 1 -1 -42",
                                            "0 4 2 5 -1 -1 -1 0 1 4.25",
                                            "0 4 2 -1 -1 -1 -1 0 0 0.42",
                                            "0 4 2 -1 -1 -1 -1 0 2 42",
                                            "0 3 5 2 -1 -1 -1 0 1 3.52",
                                            "0 1 2 3 4 5 6 0 0 0.123456",
                                            "0 1 2 -1 -1 -1 -1 0 5 12",
                                            "0 0 -1 -1 -1 -1 -1 1 -1 0",
                                            "0 9 9 9 9 9 9 1 3 -999.999",
                                            "0 10 -1 -1 -1 -1 -1 0 -1 10",
                                            "short NaN NaN",
                                        }));
  // A, B, C, D leave [D, B, C] with the pointer at 1; E replaces B.
  std::vector<std::string> tasks;
  for (const std::string& t : with(r, "task in ring")) {
    std::vector<double> v = numbers(t);
    ASSERT_EQ(v.size(), 4u) << t;
    std::ostringstream rec;
    rec << v[0] << "," << v[1] << "," << v[2] << ",16";
    tasks.push_back(rec.str());
  }
  ASSERT_EQ(tasks.size(), 5u) << r.out;
  const std::vector<std::string> ring = with(r, "ring list");
  ASSERT_EQ(ring.size(), 2u) << r.out;
  EXPECT_EQ(ring[0], tasks[3] + " | " + tasks[1] + " | " + tasks[2] + " 1");
  EXPECT_EQ(ring[1], tasks[3] + " | " + tasks[4] + " | " + tasks[2] + " 2");
  // Emptied, the pointer kept for the next append to reset.
  EXPECT_EQ(one(r, "reset"), " 2");
  // Same record; shorter; longer; "3" loosely equal to 3; NaN equals nothing.
  EXPECT_EQ(one(r, "used"), "true false false true false");
  EXPECT_EQ(one(r, "no rule"), "true true true 0");
  EXPECT_EQ(one(r, "fresh list"), "null 0");
  EXPECT_EQ(one(r, "fresh task"), "NaN NaN NaN 0");
  EXPECT_EQ(one(r, "null reply"), "1009");
  EXPECT_EQ(r.lines.back(), "done");
}

// Ten doubles and a list remembering twenty: once all ten are remembered no
// draw is new, and the draws still end, keeping a repeat.
TEST_F(TaskDocsTest, ARuleWithFewerTasksThanTheListRemembersStillEndsItsDraws) {
  Run r = play("tq.gamedocs.TaskFrameDoc");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(one(r, "bounded"), "15 true 15");
}

// Each mode (and range, where its rule reads one) over 10,000 seeded draws:
// every number within the rule's bounds and its left operand reaching both
// ends, the sign's arithmetic, no task repeating one of the three before,
// and the rules' own features.
TEST_F(TaskDocsTest, EveryFirstGradeModeStaysInItsBoundsOverTenThousandDraws) {
  Run r = play("tq.gamedocs.FirstGradeDrawsDoc");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  struct Bounds {
    int mode, range;
    bool plus;
    double lmin, lmax, rmin, rmax, smin, smax;
  };
  std::vector<Bounds> rows = {
      {11, 0, true, 1, 9, 1, 9, 2, 10},       {12, 0, true, 1, 17, 1, 17, 2, 18},
      {13, 0, true, 1, 19, 1, 19, 2, 20},     {18, 0, false, 2, 10, 1, 9, 1, 9},
      {19, 0, false, 2, 18, 1, 17, 1, 17},    {20, 0, false, 2, 20, 1, 19, 1, 19},
      {15, 0, true, 10, 100, 10, 100, 20, 200}, {21, 0, false, 20, 100, 10, 90, 10, 90},
      {24, 0, false, 10, 99, 1, 9, 1, 98},    {14, 0, true, 1, 100, 1, 100, 11, 110},
      {14, 1, true, 1, 100, 1, 100, 11, 120}, {16, 0, true, 1, 10, 1, 10, 2, 20},
      {16, 1, true, 1, 20, 1, 20, 2, 40},     {22, 0, false, 10, 100, 1, 10, 0, 99},
      {22, 1, false, 20, 100, 1, 20, 0, 99},  {25, 0, false, 11, 30, 10, 29, 1, 20},
      {25, 1, false, 11, 50, 10, 49, 1, 40},  {25, 2, false, 11, 99, 10, 98, 1, 89},
      {25, 5, false, 11, 99, 10, 98, 1, 89},
  };
  // Subtracting k: n from k + 1 to k + 10 (range 0) or to 20; k 9 and 10
  // reach 20 and 30. Adding k: n from 1 to 10 or 20, either side.
  for (int k = 1; k <= 10; ++k) {
    const double top0 = k == 9 ? 20 : k + 10, top = k >= 9 ? 30 : 20;
    rows.push_back({97 + k, 0, false, double(k + 1), top0, double(k), double(k), 1, top0 - k});
    rows.push_back({97 + k, 3, false, double(k + 1), top, double(k), double(k), 1, top - k});
    rows.push_back({107 + k, 0, true, 1, 10, 1, 10, double(k + 1), double(k + 10)});
    rows.push_back({107 + k, 3, true, 1, 20, 1, 20, double(k + 1), double(k + 20)});
  }
  std::map<std::pair<int, int>, std::vector<double>> seen;
  for (const std::string& line : with(r, "draws")) {
    std::vector<double> v = numbers(line);
    ASSERT_EQ(v.size(), 14u) << line;
    seen[{int(v[0]), int(v[1])}] = v;
  }
  ASSERT_EQ(seen.size(), rows.size()) << r.out;
  for (const Bounds& b : rows) {
    SCOPED_TRACE("mode " + std::to_string(b.mode) + " range " + std::to_string(b.range));
    ASSERT_TRUE(seen.count({b.mode, b.range}));
    const std::vector<double>& v = seen[{b.mode, b.range}];
    EXPECT_EQ(v[2] == 1, b.plus);
    EXPECT_EQ(v[3], b.lmin);
    EXPECT_EQ(v[4], b.lmax);
    EXPECT_GE(v[6], b.rmin);
    EXPECT_LE(v[7], b.rmax);
    EXPECT_GE(v[9], b.smin);
    EXPECT_LE(v[10], b.smax);
    EXPECT_EQ(v[12], 0) << "a result other than the sign's";
    EXPECT_EQ(v[13], 0) << "a task repeating one of the three before";
    // Results 0 only where a multiple of 10 may lose itself.
    if (b.mode == 22) EXPECT_GT(v[11], 0);
    else EXPECT_EQ(v[11], 0);
  }
  // Eleven minuends for k = 9 at range 0, ten for k = 8.
  EXPECT_EQ(seen[std::make_pair(106, 0)][5], 11);
  EXPECT_EQ(seen[std::make_pair(105, 0)][5], 10);
  // The sum is uniform: 1 + 1 = 2 as often as the nine splits of 10
  // together; 4 + n as often as n + 4 (10,000 draws each, the list emptied
  // before each).
  const std::vector<std::string> rule = with(r, "rule");
  ASSERT_EQ(rule.size(), 3u) << r.out;
  const std::vector<double> two = numbers(rule[0]), ten = numbers(rule[1]), four = numbers(rule[2]);
  EXPECT_NEAR(two[3], 10000 / 9.0, 150);
  EXPECT_NEAR(ten[3], 10000 / 9.0, 150);
  EXPECT_NEAR(four[1], four[2], 300);
  EXPECT_NEAR(four[1], 5000 + 500 * 0.5, 300);  // n = 4 counts on both sides
  EXPECT_EQ(r.lines.back(), "done");
}

// The one-line display: five widgets above the screen's bottom child, the
// line's layout per asked part, the shift while the child writes, the
// answer's final place, the hiding of a wrong answer, where each line sits.
// Digits and signs are 60 wide, so positions are those of the examples:
// 7 + ? = 12 starts its group at 470 and a stroke at 560 moves it to 500;
// the group stops at 1280 - 60 - 120 = 1100.
TEST_F(TaskDocsTest, TheTaskLineShiftsRevealsAndHidesAsTheChildWrites) {
  Run r = play("tq.gamedocs.TaskShiftsDoc");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  // The displays whose generators are not built yet: made, signed and
  // shown like the others; a layout needs their generator's numbers.
  std::string others;
  for (const char* d : {"kindergarten", "second grade", "third grade", "fourth grade", "simple math"})
    others += std::string(d) + " 0 0 0 0 0 0 true true true true true\n" + d + " 46 ImgEquals ImgMultiplyEN\n" + d +
              " 1009\n";
  others += "done\n";
  EXPECT_EQ(joined(r.lines), joined({
                                 "made 46 false ImgEquals",
                                 "made line 0 0 0 0 0 0 false false false false false",
                                 "early stroke 0 0 0 0 0 0 false false false false false",
                                 "result asked 50 110 170 230 0 250 true true true true true",
                                 "result stroke 50 110 170 230 0 250 true true true true true",
                                 "result answered 50 110 170 230 290 250 true true true true true",
                                 "right asked 50 110 0 470 530 250 true true true true true",
                                 "right stroke 540 470 530",
                                 "right stroke 560 500 560",
                                 "right stroke 450 500 560",
                                 "right stroke 600 540 600",
                                 "right stroke 5000 1100 1160",
                                 "right stroke 3000 1100 1160",
                                 "right narrow 50 110 290 470 530 250 true true true true true",
                                 "right narrow answer Img6W 2",
                                 "right hidden 50 110 290 470 530 250 true true false true true",
                                 "right hidden answer 0",
                                 "right again 50 110 290 540 600 250 true true false true true",
                                 "right wide 50 110 170 530 590 250 true true true true true",
                                 "left asked 0 400 460 520 580 250 false false false false false",
                                 "left stroke 0 420 480 540 600 250 false false false false false",
                                 "left narrow 340 400 460 520 580 250 true false false false false",
                                 "left wide 50 410 470 530 590 250 true false false false false",
                                 "long 0 400 460 820 880 250 false false false false false",
                                 "long stroke 0 400 460 820 880 250 false false false false false",
                                 "unknown type 0 0 0 0 0 0 false false false false false",
                                 "unknown type pictures Img7 Img5 Img1 Img2",
                                 "signs ImgMinus 1 ImgPlus ImgMultiplyEN ImgMultiply",
                                 "short answer Img0 ImgDot Img4 Img0 Img0 Img0 Img0 Img0",
                                 "first grade top true 250 ImgMinus Img3",
                                 "three numbers top true 220 ImgBracketLeft ImgMinus Img3 ImgBracketRight",
                                 "first grade top false 310 ImgMinus Img3",
                                 "three numbers top false 250 ImgBracketLeft ImgMinus Img3 ImgBracketRight",
                             }) + others);
}

// 5 - ? = 8 answered -3: bracketed, green; 3: plain, red. 0.1 + 0.2 = ?
// answered 0.3, 0.30 and ,3 is right, 0.31 is not. A mode without a rule
// keeps the last task.
TEST_F(TaskDocsTest, TheThreeNumbersGeneratorBracketsNegativeAnswersAndRoundsDecimals) {
  Run r = play("tq.gamedocs.ThreeNumbersDoc");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(joined(r.lines), joined({
                                 "answer -3 true ImgBracketLeft ImgMinusGreen Img3R ImgBracketRight",
                                 "answer 3 false Img3W",
                                 "decimal 0.3 true true true false Img0W ImgDotRed Img3W Img1W",
                                 "types true false",
                                 "no rule 0.1 0.2 0.3 3 178",
                                 "done",
                             }));
}

// "3 + ? = 7" in four bands of 200 rows (the left 640 columns): the unread
// answer in the normal colour, 5 in red, 4 in green, and 4,5 in red with
// the EU separator; each against its reviewed golden.
TEST_F(TaskDocsTest, TheTaskLineCapturesMatchTheirGoldens) {
  const fs::path captured = bundle / "captured";
  Run r = play("tq.gamedocs.TaskCaptureDoc", "--capture-dir '" + captured.string() + "'");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(joined(r.lines), joined({"band 0 290", "band 1 290", "band 2 290", "band 3 245", "done"}));
  GoldenImage frame;
  ASSERT_TRUE(readGoldenPng((captured / "frame_00000.png").string(), frame)) << r.out;
  ASSERT_EQ(frame.w, 1280);
  ASSERT_EQ(frame.h, 800);
  const char* names[] = {"task_line_unread", "task_line_red", "task_line_green", "task_line_eu"};
  for (int band = 0; band < 4; ++band) {
    GoldenImage crop;
    crop.w = 640;
    crop.h = 200;
    for (int y = 0; y < crop.h; ++y)
      crop.rgba.insert(crop.rgba.end(), frame.rgba.begin() + (size_t(band * 200 + y) * frame.w) * 4,
                       frame.rgba.begin() + (size_t(band * 200 + y) * frame.w + crop.w) * 4);
    checkGoldenImage(TQ_TASK_GOLDENS, names[band], crop);
  }
}

// A fixture document's blocks against the reference's fixture file.
void checkBlocks(const std::vector<std::string>& got, const std::string& fixture) {
  std::ifstream in(std::string(TQ_TASK_GOLDENS) + "/" + fixture);
  ASSERT_TRUE(in) << fixture;
  std::vector<std::string> want;
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) want.push_back(line.substr(6));
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(got[i], want[i]);
}

// The chance of a factor 1 in the mixed products and quotients with the
// product limit m, from the rule's own branches (first factor by a draw
// over three spans, a 1 as second factor only when the limit leaves it
// fewer than four choices).
double factorOneRate(int m) {
  struct Span {
    double weight;
    int lo, hi;
  };
  const Span spans[] = {{0.1, 1, m == 50 ? 25 : 50}, {0.2, 2, m == 50 ? 16 : 33}, {0.7, 3, m == 50 ? 12 : 25}};
  double p = 0;
  for (const Span& s : spans)
    for (int a = s.lo; a <= s.hi; ++a) {
      const int h = m / a;
      p += s.weight / (s.hi - s.lo + 1) * (a == 1 ? 1.0 : h < 4 ? 0.2 / h : 0.0);
    }
  return p;
}

// The three-numbers rules over 10,000 seeded tasks per mode and range
// option (and options outside 0-5, which take each rule's "other"
// branch): every number within the rule's bounds, the sign's arithmetic
// (read back through six decimals), no zero where a rule excludes it, no
// task repeating one of the three before, never more than six decimals,
// the asked part the mode fixes, and the rules' frequencies.
TEST_F(TaskDocsTest, EveryThreeNumbersModeKeepsItsRuleOverTenThousandTasks) {
  Run r = play("tq.gamedocs.ThreeNumbersDrawsDoc");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  struct Row {
    int mode, range;
    const char* sign;
    double lmin, lmax, rmin, rmax, smin, smax;
    bool whole, zeros;
    int types;
    double rate, tolerance;  // the feature's share of the tasks, when stated
  };
  std::vector<Row> rows;
  auto add = [&](Row row) { rows.push_back(row); };
  add({125, 0, "ImgDivideEN", 1, 144, 1, 12, 1, 12, true, false, 7, 0, 0});
  add({126, 0, "ImgDivideEN", 11, 99, 1, 9, 2, 99, true, false, 7, 0.4 / 9, 0.007});
  add({131, 0, "ImgDivideEN", 10, 144000, 1, 12, 10, 12000, true, false, 7, 0, 0});
  for (int range : {0, 1, 2, 3, 4, 5, 7}) {
    const double l3 = range == 1 ? 500 : range == 2 ? 700 : range == 3 ? 999 : 300, l4 = l3 == 999 ? 9999 : l3 * 10;
    add({127, range, "ImgDivideEN", 101, l3, 1, 9, 12, l3, true, false, 7, 0.2 / 9, 0.005});
    add({128, range, "ImgDivideEN", 101, l3, 10, 99, 2, std::floor(l3 / 10), true, false, 7, 0, 0});
    add({129, range, "ImgDivideEN", 1001, l4, 1, 9, 112, l4, true, false, 7, 0.2 / 9, 0.005});
    add({130, range, "ImgDivideEN", 1001, l4, 10, 99, 11, std::floor(l4 / 10), true, false, 7, 0, 0});
  }
  // Option -1 takes the branch of options 1 to 5 (only 0 is named apart).
  for (int range : {0, 1, 5, -1}) {
    const bool h = range == 0;
    const double lo = h ? 0.01 : 0.001, top = h ? 9.99 : 9.999;
    for (int mode : {142, 150}) add({mode, range, "ImgPlus", lo, top, lo, top, 2 * lo, 2 * top, false, false, 7, 0, 0});
    add({180, range, "ImgPlus", lo, h ? 9.99 : 99.999, lo, h ? 9.99 : 99.999, 2 * lo, h ? 19.98 : 199.998, false, false, 7, 0, 0});
    for (int mode : {143, 151, 181}) {
      const double wtop = mode == 181 && !h ? 99 : 9;
      add({mode, range, "ImgMinus", 2 * lo, wtop + top - 9, lo, wtop + top - 9 - lo, lo, wtop + top - 9 - lo, false,
           false, 7, 0, 0});
    }
    add({153, range, "ImgMultiplyEN", h ? 0.1 : 0.01, h ? 9.9 : 9.99, 1, 9, h ? 0.1 : 0.01, h ? 89.1 : 89.91, false,
         false, 7, 1 / 9.0 * (0.25 + 0.75 / 9), 0.006});
    add({154, range, "ImgMultiplyEN", h ? 0.1 : 0.01, h ? 9.9 : 9.99, h ? 0.1 : 0.01, h ? 9.9 : 9.99, h ? 0.01 : 0.0001,
         h ? 98.01 : 99.8001, false, false, 7, 0, 0});
    if (h) add({157, range, "ImgDivideEN", 0.4, 9.9, 0.2, 4.9, 2, 21, false, false, 7, 0, 0});
    else add({157, range, "ImgDivideEN", 0.04, 9.99, 0.2, 9.9, 0.2, 9, false, false, 7, 0, 0});
  }
  for (int mode : {152, 183}) add({mode, 0, "ImgMultiplyEN", 0.00001, 9999.9, 10, 10000, 0.0001, 99999, false, false, 7, 0, 0});
  for (int mode : {155, 184}) add({mode, 0, "ImgDivideEN", 0.0001, 9999.9, 10, 10000, 0.000001, 999.99, false, false, 7, 0, 0});
  // Never the quotients 0.1, 1 or 2 (m = 10 and 20 become 11 and 21).
  add({156, 0, "ImgDivideEN", 0.04, 2100 * 1.2, 2, 2000, 0.02, 2.1, false, false, 7, 0, 0});
  for (int range : {0, 1, 2, 3, 4, 5, 9}) {
    // An option past 5 takes the rules' last column.
    const double n = range == 0 ? 10 : range == 1 ? 20 : range == 2 ? 100 : 1000;
    const double nm = range == 0 ? 10 : range == 1 ? 20 : range == 2 ? 50 : 100;
    const double c = range == 0 ? 20 : range == 1 ? 100 : 1000, b = c == 20 ? 10 : c == 100 ? 50 : 500;
    add({196, range, "ImgPlus", -n, n, -n, n, -2 * n, 2 * n, true, true, 7, 0.15, 0.015});
    add({197, range, "ImgMinus", -n, n, -n, n, -2 * n, 2 * n, true, true, 7, 0.15, 0.015});
    add({198, range, "ImgMultiplyEN", -nm, nm, -nm, nm, -nm * nm, nm * nm, true, false, 7, 0.15, 0.015});
    add({199, range, "ImgDivideEN", -c, c, -b, b, -c, c, true, false, 7, 0.15, 0.015});
  }
  // Range values 10, 20, 100 and 1000; options past 2 read the fourth.
  for (int mode = 215; mode <= 232; ++mode) {
    const bool plus = (mode - 215) % 6 < 3;
    const int type = 1 << ((mode - 215) % 3);
    if (plus) add({mode, 0, "ImgPlus", 1, 9, 1, 9, 2, 10, true, false, type, 0, 0});
    else add({mode, 0, "ImgMinus", 2, 10, 1, 9, 1, 9, true, false, type, 0, 0});
  }
  for (int range : {1, 2, 3, 4, 5, 6}) {
    const double rv = range == 1 ? 20 : range == 2 ? 100 : 1000;
    add({215, range, "ImgPlus", 1, rv - 1, 1, rv - 1, 2, rv, true, false, 1, 0, 0});
  }
  for (int k = 1; k <= 12; ++k) {
    add({232 + k, 0, "ImgMultiplyEN", double(k), double(k), 1, 10, double(k), 10.0 * k, true, false, 7, 0, 0});
    add({244 + k, 0, "ImgMultiplyEN", 1, 10, double(k), double(k), double(k), 10.0 * k, true, false, 7, 0, 0});
  }
  for (int k : {1, 12}) {
    add({232 + k, 1, "ImgMultiplyEN", double(k), double(k), 1, 12, double(k), 12.0 * k, true, false, 7, 0, 0});
    add({244 + k, 1, "ImgMultiplyEN", 1, 12, double(k), double(k), double(k), 12.0 * k, true, false, 7, 0, 0});
  }
  for (int k = 1; k <= 10; ++k) {
    add({262 + k, 0, "ImgMultiplyEN", double(k), double(k), 1, 10, double(k), 10.0 * k, true, false, 7, 0, 0});
    add({272 + k, 0, "ImgMultiplyEN", 1, 10, double(k), double(k), double(k), 10.0 * k, true, false, 7, 0, 0});
  }
  for (int k : {1, 10})
    for (int mode : {262 + k, 272 + k}) {
      const bool first = mode <= 272;
      add({mode, 1, "ImgMultiplyEN", first ? double(k) : 1, first ? double(k) : 10, first ? 1 : double(k),
           first ? 10 : double(k), double(k), 10.0 * k, true, false, 7, 0, 0});
    }
  for (int range : {0, 1, 5, 8}) {
    const double m = range == 0 ? 50 : 100;
    for (int mode = 257; mode <= 262; ++mode) {
      const int type = 1 << ((mode - 257) % 3);
      if (mode <= 259) add({mode, range, "ImgMultiplyEN", 1, m, 1, m, 2, m, true, false, type, factorOneRate(int(m)), 0.0045});
      else add({mode, range, "ImgDivideEN", 2, m, 1, m, 1, m, true, false, type, factorOneRate(int(m)), 0.0045});
    }
  }
  std::map<std::pair<int, int>, std::vector<std::string>> seen;
  for (const std::string& line : with(r, "draws")) {
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    ASSERT_EQ(words.size(), 17u) << line;
    seen[{std::stoi(words[0]), std::stoi(words[1])}] = words;
  }
  for (const Row& b : rows) {
    SCOPED_TRACE("mode " + std::to_string(b.mode) + " range " + std::to_string(b.range));
    ASSERT_TRUE(seen.count({b.mode, b.range}));
    const std::vector<std::string>& w = seen[{b.mode, b.range}];
    std::vector<double> v;
    for (size_t i = 3; i < w.size(); ++i) v.push_back(std::strtod(w[i].c_str(), nullptr));
    EXPECT_EQ(w[2], b.sign);
    const double eps = 1e-9;
    EXPECT_GE(v[0], b.lmin - eps);
    EXPECT_LE(v[1], b.lmax + eps);
    EXPECT_GE(v[2], b.rmin - eps);
    EXPECT_LE(v[3], b.rmax + eps);
    EXPECT_GE(v[4], b.smin - eps);
    EXPECT_LE(v[5], b.smax + eps);
    EXPECT_EQ(v[6], 0) << "a result other than the sign's";
    EXPECT_EQ(v[7], 0) << "a task repeating one of the three before";
    if (!b.zeros) {
      EXPECT_EQ(v[8], 0) << "a zero operand or result";
    }
    EXPECT_EQ(v[9], 0) << "a number past six decimals";
    if (b.whole) {
      EXPECT_EQ(v[10], 0) << "a number that is not whole";
    } else {
      EXPECT_GT(v[10], 0);
    }
    EXPECT_EQ(v[11], b.types) << "the asked parts seen";
    if (b.tolerance > 0) {
      EXPECT_NEAR(v[12] / 10000, b.rate, b.tolerance);
    } else {
      EXPECT_EQ(v[12], 0) << "a task the rule excludes";
    }
  }
  // Exact extremes where 10,000 tasks reach them: the 144 facts, the
  // dividends of two-digit by one-digit divisions from 11 (n / 1) to 99,
  // the 45 sums up to 10, and the tables' ten or twelve tasks.
  EXPECT_EQ(seen[std::make_pair(125, 0)][16], "144");
  EXPECT_EQ(seen[std::make_pair(125, 0)][3] + " " + seen[std::make_pair(125, 0)][4], "1 144");
  EXPECT_EQ(seen[std::make_pair(126, 0)][3] + " " + seen[std::make_pair(126, 0)][4], "11 99");
  EXPECT_EQ(seen[std::make_pair(143, 0)][3], "0.02");
  for (int mode = 215; mode <= 232; ++mode) EXPECT_EQ(seen[std::make_pair(mode, 0)][16], "45") << mode;
  EXPECT_EQ(seen[std::make_pair(233, 0)][16], "10");
  EXPECT_EQ(seen[std::make_pair(233, 1)][16], "12");
  EXPECT_EQ(seen[std::make_pair(272, 1)][16], "10");
  // Options 4 and 5 (and one past them) give the limits of option 0 in the
  // three- and four-digit divisions.
  for (int mode = 127; mode <= 130; ++mode)
    for (int range : {4, 5, 7}) EXPECT_LE(std::stod(seen[std::make_pair(mode, range)][4]), mode <= 128 ? 300 : 3000);
  EXPECT_EQ(r.lines.back(), "done");
}

// The first 200 tasks of every mode with a rule at each range option, Math
// reseeded per block, against the fixture the script reference
// (testdocs/reference/grade_reference.js, written from the rules' text) prints for the same random sequence.
TEST_F(TaskDocsTest, TheThreeNumbersRulesMakeTheReferencesFirstTwoHundredTasks) {
  Run r = play("tq.gamedocs.ThreeNumbersFixtureDoc");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  checkBlocks(with(r, "block"), "three_numbers_first_tasks.txt");
}

// The same for the second grade's modes.
TEST_F(TaskDocsTest, TheSecondGradeRulesMakeTheReferencesFirstTwoHundredTasks) {
  Run r = play("tq.gamedocs.SecondGradeFixtureDoc");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  checkBlocks(with(r, "block"), "second_grade_first_tasks.txt");
}

// Sums within a range through the loader: a range value of 4 or more plays
// with the mode's asked part; 2, 0 and 3 start no level, each with one line
// naming the game type, mode and value, the last task kept. Replies that
// are short, hold NaN, 10 or 999999 in a slot, a minus on a task without
// one, or a separator past the digits are judged, never crash, and NaN is
// never right.
TEST_F(TaskDocsTest, SumsWithinARangeBelowFourTasksStartNoLevel) {
  Run r = play("tq.gamedocs.ThreeNumbersLevelDoc");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  ASSERT_GE(r.lines.size(), 3u) << r.out;
  EXPECT_EQ(r.lines[0], "installed [object games.generic::ThreeNumbersManager]");
  const std::vector<double> plays = numbers(one(r, "plays"));
  ASSERT_EQ(plays.size(), 4u);
  EXPECT_EQ(plays[0] + plays[1], plays[2]);
  EXPECT_LE(plays[2], 10);
  EXPECT_EQ(plays[3], 0) << "mode 215 asks the result whatever the player chose";
  const std::string left = one(r, "left asked");
  EXPECT_EQ(numbers(left).back(), 2);
  std::vector<std::string> rest(r.lines.begin() + 3, r.lines.end());
  EXPECT_EQ(joined(rest), joined({
                              "ThreeNumbersManager: too few tasks to start a level for game type 43 mode 218 range value 2",
                              "no level " + left,
                              "ThreeNumbersManager: too few tasks to start a level for game type 43 mode 218 range value 0",
                              "no level " + left,
                              "ThreeNumbersManager: too few tasks to start a level for game type 43 mode 232 range value 3",
                              rest.size() > 5 ? rest[5] : "",
                              "replies true false false false false false false true",
                              "signed true false",
                              "done",
                          }));
  const std::vector<double> four = numbers(one(r, "range value 4"));
  ASSERT_EQ(four.size(), 4u);
  EXPECT_EQ(four[0] - four[1], four[2]);
  EXPECT_LE(four[0], 4);
  EXPECT_EQ(four[3], 2);
}

// The second-grade rules over 10,000 seeded tasks per mode and range
// option, as the three-numbers rules are checked.
TEST_F(TaskDocsTest, EverySecondGradeModeKeepsItsRuleOverTenThousandTasks) {
  Run r = play("tq.gamedocs.SecondGradeDrawsDoc");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  struct Row {
    int mode, range;
    const char* sign;
    double lmin, lmax, rmin, rmax, smin, smax;
    int distinct;  // every task the rule has, where 10,000 draws meet them all; else -1
  };
  std::vector<Row> rows = {
      {26, 0, "ImgPlus", 1, 19, 1, 19, 2, 20, 190},          {27, 0, "ImgPlus", 1, 99, 1, 99, 2, 100, -1},
      {29, 0, "ImgPlus", 1, 99, 1, 99, 11, 108, 1620},       {30, 0, "ImgPlus", 10, 100, 10, 100, 20, 200, 100},
      {31, 0, "ImgPlus", 1, 999, 1, 999, 11, 1899, -1},      {35, 0, "ImgMinus", 2, 20, 1, 19, 1, 19, 190},
      {38, 0, "ImgMinus", 20, 100, 10, 90, 10, 90, 45},      {39, 0, "ImgMinus", 200, 2000, 100, 1900, 100, 1900, 190},
      {40, 0, "ImgMinus", 20, 900, 1, 899, 1, 899, -1},      {42, 0, "ImgMultiplyEN", 1, 10, 1, 10, 2, 40, 51},
      {43, 0, "ImgMultiplyEN", 1, 5, 1, 5, 1, 25, 25},       {44, 0, "ImgMultiplyEN", 1, 10, 1, 10, 2, 100, 75},
      {45, 0, "ImgMultiplyEN", 1, 10, 1, 10, 6, 90, 64},     {46, 0, "ImgMultiplyEN", 1, 10, 1, 10, 1, 100, 100},
      {47, 0, "ImgDivideEN", 1, 25, 1, 5, 1, 5, 25},         {48, 0, "ImgDivideEN", 1, 100, 1, 10, 1, 10, 100},
  };
  for (int range : {0, 1, 2, 3, 5, 7}) {
    const double m2 = range == 0 ? 30 : range == 1 ? 50 : range == 2 ? 70 : 99;
    const double m3 = range == 0 ? 200 : range == 1 ? 300 : range == 2 ? 500 : 999;
    const double m32 = range == 0 ? 60 : range == 1 ? 80 : 99;
    rows.push_back({32, range, "ImgPlus", 10, m32, 10, m32, 20, 2 * m32, -1});
    rows.push_back({34, range, "ImgPlus", 1, m3, 1, m3, 101, 2 * m3, -1});
    rows.push_back({36, range, "ImgMinus", 10, m2, 1, 9, 1, m2 - 1, -1});
    rows.push_back({37, range, "ImgMinus", 12, m2, 10, m2 - 1, 1, m2 - 10, -1});
    rows.push_back({41, range, "ImgMinus", 100, m3, 1, m3 - 1, 1, m3 - 1, -1});
  }
  std::map<std::pair<int, int>, std::vector<std::string>> seen;
  for (const std::string& line : with(r, "draws")) {
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    ASSERT_EQ(words.size(), 17u) << line;
    seen[{std::stoi(words[0]), std::stoi(words[1])}] = words;
  }
  ASSERT_EQ(seen.size(), rows.size()) << r.out;
  for (const Row& b : rows) {
    SCOPED_TRACE("mode " + std::to_string(b.mode) + " range " + std::to_string(b.range));
    ASSERT_TRUE(seen.count({b.mode, b.range}));
    const std::vector<std::string>& w = seen[{b.mode, b.range}];
    std::vector<double> v;
    for (size_t i = 3; i < w.size(); ++i) v.push_back(std::strtod(w[i].c_str(), nullptr));
    EXPECT_EQ(w[2], b.sign);
    EXPECT_GE(v[0], b.lmin);
    EXPECT_LE(v[1], b.lmax);
    EXPECT_GE(v[2], b.rmin);
    EXPECT_LE(v[3], b.rmax);
    EXPECT_GE(v[4], b.smin);
    EXPECT_LE(v[5], b.smax);
    for (int i : {6, 7, 8, 9, 10, 12}) EXPECT_EQ(v[i], 0) << "column " << i;
    EXPECT_EQ(v[11], 7) << "every asked part";
    if (b.distinct > 0) {
      EXPECT_LE(v[13], b.distinct);
    }
  }
  // The whole rule met where it is small: every sum up to 20, every
  // difference of tens, every fact up to 5.
  for (int mode : {26, 35, 38, 43, 47}) EXPECT_EQ(seen[std::make_pair(mode, 0)][16], mode == 38 ? "45" : mode >= 43 ? "25" : "190");
  // Mode 37 at option 0: a from 12 to 30, the difference 1 to 20.
  EXPECT_EQ(seen[std::make_pair(37, 0)][3] + " " + seen[std::make_pair(37, 0)][4], "12 30");
  EXPECT_EQ(seen[std::make_pair(37, 0)][7] + " " + seen[std::make_pair(37, 0)][8], "1 20");
  EXPECT_EQ(joined(with(r, "no rule")), joined({"28 true true true 0", "33 true true true 0", "49 true true true 0"}));
  EXPECT_EQ(r.lines.back(), "done");
}

// The relation generator and its two-line display through the loader: line
// 1 complete with the opposite sign, line 2 90 below line 1's left operand
// with its asked part; line 2's group follows the writing and stops 103
// short of the design width while line 1 stays; answers coloured, hidden;
// no number bracketed. 10,000 draws per mode and range keep both lines
// the same three numbers, never repeat a line 1 of the three before, and
// ask every part of line 2.
TEST_F(TaskDocsTest, TheRelationLinesKeepLineOneWhileLineTwoFollowsTheWriting) {
  Run r = play("tq.gamedocs.RelationDoc");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  // Mode 23's first task: a + b = s above s - x = y, a part of line 2 asked.
  const std::vector<double> t = numbers(one(r, "task"));
  ASSERT_EQ(t.size(), 7u);
  EXPECT_EQ(t[0] + t[1], t[2]);
  EXPECT_EQ(t[3], t[2]);
  EXPECT_EQ(t[3] - t[4], t[5]);
  EXPECT_TRUE(t[4] == t[0] || t[4] == t[1]);
  std::vector<std::string> rest;
  for (const std::string& l : r.lines)
    if (l.rfind("task ", 0) != 0) rest.push_back(l);
  EXPECT_EQ(joined(rest), joined({
                              "installed [object games.firstGrade::FirstGradeRelationManager] 51",
                              "same generator true",
                              "signs ImgPlus ImgMinus",
                              "line1 laid out 50 170 230 290 350 120 true true true true true",
                              "line2 laid out 50 170 0 530 590 310 true true true true true",
                              "stroke 400 530 590 710",
                              "stroke 600 530 590 710",
                              "stroke 5000 997 1057 1177",
                              "line1 after strokes 50 170 230 290 350 120 true true true true true",
                              "wrong false Img5W 583.5 true",
                              "hidden 0 false",
                              "right true Img4R 583.5 true",
                              "line1 after answers 50 170 230 290 350 120 true true true true true",
                              "left asked 0 400 460 520 580 310 false true true true true",
                              "left signs ImgMinus ImgPlus",
                              "result asked 50 110 170 290 0 310 false true true true false",
                              "negatives ImgMinus Img3 ImgMinus Img4",
                              "relation 23 0 2 10 0 0 7",
                              "relation 23 1 2 20 0 0 7",
                              "relation 23 5 2 20 0 0 7",
                              "relation 118 0 2 10 0 0 7",
                              "relation 118 1 2 20 0 0 7",
                              "relation 118 5 2 20 0 0 7",
                              "no rule true",
                              "done",
                          }));
}

// The three-operand displays through the loader and their generators over
// 10,000 draws per mode and range.
TEST_F(TaskDocsTest, TheThreeOperandLinesSitAtTheirTopsAndKeepTheirRules) {
  Run r = play("tq.gamedocs.ThreeOperandsDoc");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  // 3 + 4 + 5 chained from x 50 (digits and signs 60 wide, 2.5 150 wide),
  // at 250 or 310 by the slingshot setting for the first and second grade,
  // 240 and 230 for the third and fourth; nothing moves while the child
  // writes; brackets only around the fourth grade's negative second and
  // third numbers; the answer (a negative one without brackets) right
  // after the equals sign, then emptied.
  std::string displays;
  for (const std::string& l : r.lines)
    if (l.rfind("three ", 0) != 0 && l != "no rule true" && l != "done") displays += l + "\n";
  auto grade = [](const std::string& g, const std::string& xs, const std::string& shotTop, const std::string& plainTop,
                  const std::string& pictures) {
    return joined({g + " installed [object games." + g + "Grade::" + std::string(1, char(std::toupper(g[0]))) +
                       g.substr(1) + "GradeThreeOperandsManager] 48",
                   g + " shot " + xs + " 0 " + shotTop + " false", g + " plain " + xs + " 0 " + plainTop + " false",
                   g + " pictures " + pictures, g + " stroke " + xs + " 0 " + plainTop + " true",
                   g + " negative answer ImgMinusGreen Img1R Img2R true true", g + " answer Img1R Img2R true true",
                   g + " hidden 0"});
  };
  EXPECT_EQ(displays,
            grade("first", "50 110 170 230 290 350", "250", "310", "Img3 ImgPlus Img4 ImgPlus Img5") +
                grade("second", "50 200 260 320 380 440", "250", "310", "Img2 ImgDot Img5 ImgPlus Img4 ImgPlus Img5") +
                grade("third", "50 170 230 350 410 470", "240", "240", "ImgMinus Img3 ImgPlus ImgMinus Img2 ImgPlus Img5") +
                grade("fourth", "50 170 230 410 470 650", "230", "230",
                      "ImgMinus Img5 ImgMinus ImgBracketLeft ImgMinus Img3 ImgBracketRight ImgMinus ImgBracketLeft "
                      "ImgMinus Img2 ImgBracketRight"));
  // The rules: each number within its bounds, the result the signs'
  // (decimals through six places), no repeat of the three before, no zero,
  // and the signed numbers' negatives at 50 %, 60 % and 59 %.
  struct Row {
    int mode, range;
    double lo, hi, rlo, rhi;
    bool signs;
  };
  std::vector<Row> rows = {{17, 0, 1, 10, 3, 30, false}, {28, 0, 1, 10, 3, 30, false}, {67, 0, 1, 9, 1, 729, false},
                           {97, 0, 1, 10, 1, 1000, false}, {88, 0, 0.1, 9.9, 0.3, 29.7, false},
                           {88, 1, 0.01, 10, 0.03, 30, false}, {144, 0, 0.1, 9.9, 0.3, 29.7, false},
                           {144, 1, 0.01, 9.99, 0.03, 29.97, false}};
  for (int range : {0, 1, 2, 5}) {
    const double m = range == 0 ? 30 : range == 1 ? 50 : 99;
    rows.push_back({33, range, 1, m, 3, 3 * m, false});
  }
  for (int range : {0, 1, 2, 3, 5}) {
    const double m = range == 0 ? 30 : range == 1 ? 50 : range == 2 ? 70 : 99;
    const double m3 = range == 0 ? 200 : range == 1 ? 300 : range == 2 ? 500 : 999;
    rows.push_back({51, range, 1, m, 3, 3 * m, false});
    rows.push_back({52, range, 1, m3, 3, 3 * m3, false});
  }
  for (int range : {0, 1, 2, 5}) {
    const double m = range == 0 ? 10 : range == 1 ? 20 : 100, mm = range == 0 ? 10 : 20;
    rows.push_back({200, range, -m, m, -3 * m, 3 * m, true});
    rows.push_back({201, range, -m, m, -3 * m, 3 * m, true});
    rows.push_back({202, range, -mm, mm, -mm * mm * mm, mm * mm * mm, true});
  }
  std::map<std::pair<int, int>, std::vector<double>> seen;
  for (const std::string& line : with(r, "three")) {
    std::vector<double> v = numbers(line);
    ASSERT_EQ(v.size(), 16u) << line;
    seen[{int(v[0]), int(v[1])}] = v;
  }
  ASSERT_EQ(seen.size(), rows.size()) << r.out;
  for (const Row& b : rows) {
    SCOPED_TRACE("mode " + std::to_string(b.mode) + " range " + std::to_string(b.range));
    ASSERT_TRUE(seen.count({b.mode, b.range}));
    const std::vector<double>& v = seen[{b.mode, b.range}];
    for (int k = 0; k < 3; ++k) {
      EXPECT_GE(v[2 + 2 * k], b.lo);
      EXPECT_LE(v[3 + 2 * k], b.hi);
    }
    EXPECT_GE(v[8], b.rlo);
    EXPECT_LE(v[9], b.rhi);
    EXPECT_EQ(v[10], 0) << "a result other than the signs'";
    EXPECT_EQ(v[11], 0) << "a repeat of the three before";
    EXPECT_EQ(v[12], 0) << "a zero";
    if (b.signs) {
      EXPECT_NEAR(v[13] / 10000, 0.5, 0.02);
      EXPECT_NEAR(v[14] / 10000, 0.6, 0.02);
      EXPECT_NEAR(v[15] / 10000, 0.59, 0.02);
    } else {
      EXPECT_EQ(v[13] + v[14] + v[15], 0);
    }
  }
  // Mode 88's hundredths reach 100: a drawn number may be whole (10).
  EXPECT_EQ(seen[std::make_pair(88, 1)][3], 10);
  EXPECT_EQ(one(r, "no rule"), "true");
  EXPECT_EQ(r.lines.back(), "done");
}

// The balance equations through the loader (digits and signs 60 wide):
// the asked place at least 200 wide or as wide as its number; the group
// after it following the strokes (300 moves nothing, 330 to 270, 2000 to
// where the last number ends at 1280); a first-number answer ending at the
// left sign even left of 50; a narrow middle answer centred, a 4-digit one
// right after the widget before its gap with the group moved on behind it;
// the last number's answer after the right sign with nothing moving; a
// negative answer without brackets; another type placing nothing. A level
// asks every number and judges each by its own. 10,000 draws per mode and
// range: both sides equal, within 1 to the limit, each number asked in a
// quarter of the tasks whatever the player chose, no repeat of the three
// before, and the differences never the same pair on both sides.
TEST_F(TaskDocsTest, TheBalanceEquationsReserveTheAskedPlaceAndFollowTheWriting) {
  Run r = play("tq.gamedocs.BalanceDoc");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  std::vector<std::string> displays;
  for (const std::string& l : r.lines)
    if (l.rfind("balance ", 0) != 0) displays.push_back(l);
  EXPECT_EQ(joined(displays), joined({
                                  "installed [object games.thirdGrade::ThirdGradeBalanceEquationsManager] 48",
                                  "third 50 170 0 430 490 550 610 240 false false false false",
                                  "third signs ImgMinus ImgMinus",
                                  "installed [object games.secondGrade::SecondGradeBalanceEquationsManager] 48",
                                  "first asked 0 250 310 370 430 490 550 220 true true true true",
                                  "stroke 300 250 610",
                                  "stroke 330 270 630",
                                  "stroke 2000 920 1280",
                                  "stroke 3000 920 1280",
                                  "wide first 560 true true",
                                  "hidden 0 false 920",
                                  "first wide place 0 290 350 410 470 710 770 220 false true true true",
                                  "second asked 50 170 0 430 490 550 610 220 false false true true",
                                  "narrow second 300 430",
                                  "wide second 50 170 230 470 530 590 650 220 false true true true",
                                  "third asked 50 170 230 290 0 550 610 220 false true false true",
                                  "wide third 50 170 230 290 350 590 650 220 false true true true",
                                  "last asked 50 170 230 290 350 410 0 220 false true true false",
                                  "last answer 470 ImgMinusRed Img8W true",
                                  "other type 50 170 230 290 350 410 470 220 false false false false",
                                  "other type pictures Img1 Img4",
                                  "level 40",
                                  "done",
                              }));
  int rows = 0;
  for (const std::string& line : with(r, "balance")) {
    const std::vector<double> v = numbers(line);
    ASSERT_EQ(v.size(), 11u) << line;
    SCOPED_TRACE(line);
    const int mode = int(v[0]), range = int(v[1]);
    auto limit = [&](double a, double b, double c, double d, double e) {
      return range == 0 ? a : range == 1 ? b : range == 2 ? c : range == 3 ? d : e;
    };
    const double m = mode == 120   ? limit(10, 20, 30, 50, 99)
                     : mode == 119 ? limit(200, 300, 500, 999, 999)
                     : mode == 59  ? limit(100, 200, 500, 999, 999)
                                   : limit(30, 50, 70, 99, 99);
    EXPECT_EQ(v[2], 1);
    EXPECT_EQ(v[3], m);
    EXPECT_EQ(v[4], 0) << "unequal sides";
    if (mode == 120 || mode == 123 || mode == 59) {
      EXPECT_EQ(v[5], 0) << "the same pair on both sides";
    }
    EXPECT_EQ(v[6], 0) << "a repeat of the three before";
    for (int k = 7; k < 11; ++k) EXPECT_NEAR(v[k] / 10000, 0.25, 0.02);
    ++rows;
  }
  EXPECT_EQ(rows, 26);
}

// The same for the third and fourth grades' one-line modes.
TEST_F(TaskDocsTest, TheThirdAndFourthGradeRulesMakeTheReferencesFirstTwoHundredTasks) {
  Run third = play("tq.gamedocs.ThirdGradeFixtureDoc"), fourth = play("tq.gamedocs.FourthGradeFixtureDoc");
  ASSERT_EQ(third.status, 0) << third.out << third.err;
  ASSERT_EQ(fourth.status, 0) << fourth.out << fourth.err;
  checkBlocks(with(third, "block"), "third_grade_first_tasks.txt");
  checkBlocks(with(fourth, "block"), "fourth_grade_first_tasks.txt");
}

// The same for the relation, three-operand and balance generators, whose
// fixtures the reference prints one after another.
TEST_F(TaskDocsTest, TheOperandGeneratorsMakeTheReferencesFirstTwoHundredTasks) {
  Run r = play("tq.gamedocs.OperandsFixtureDoc");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::vector<std::string> got = with(r, "block");
  ASSERT_EQ(got.size(), 12u + 72u + 30u) << r.out;
  checkBlocks({got.begin(), got.begin() + 12}, "relation_first_tasks.txt");
  checkBlocks({got.begin() + 12, got.begin() + 84}, "three_operands_first_tasks.txt");
  checkBlocks({got.begin() + 84, got.end()}, "balance_first_tasks.txt");
  EXPECT_EQ(r.lines.back(), "done");
}

// The third and fourth grades' one-line rules over 10,000 seeded tasks per
// mode and range option (and one past 5): each number within its rule's
// bounds, the sign's arithmetic, no zero, no repeat of the three before,
// decimals at most six places; the complete-the-sentence modes never ask
// the result; mode 93's second number from 10 only from option 3 on; mode
// 96's factors ending in one or two zeros, 10 to 12 always in one. Then
// the third grade's edge cases through the loader's generator, and the
// frame's own (replies read, the ring of three, records of another length,
// the reset) run on it.
TEST_F(TaskDocsTest, EveryThirdAndFourthGradeModeKeepsItsRuleOverTenThousandTasks) {
  Run r = play("tq.gamedocs.GradeDrawsDoc");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  struct Box {
    double lmin, lmax, rmin, rmax, smin, smax;
  };
  auto by = [](int range, double a, double b, double c, double d) {
    return range == 0 ? a : range == 1 ? b : range == 2 ? c : d;
  };
  // The bounds each rule states, both operands taken together where the
  // two change places.
  auto box = [&](int mode, int range) -> Box {
    const double m3 = by(range, 200, 300, 500, 999), m2 = by(range, 30, 50, 70, 99);
    switch (mode) {
      case 49: return {1, 99, 1, 99, 2, 100};
      case 50: return {1, m3, 1, m3, 101, 2 * m3};
      case 53: { const double m = by(range, 2000, 3000, 5000, 9999); return {1000, m, 1000, m, 2000, 2 * m}; }
      case 54: return {1, m3 - 1, 1, m3 - 1, 2, m3};
      case 55: return {2, 100, 1, 99, 1, 99};
      case 56: return {12, m2, 10, m2 - 1, 1, m2 - 10};
      case 57: return {102, m3, 100, m3 - 1, 1, m3 - 100};
      case 122: return {102, m3, 1, m3 - 1, 1, m3 - 1};
      case 58: {
        const double lo = range <= 1 ? 1002 : 10002, hi = by(range, 5000, 9999, 50000, 99999);
        return {lo, hi, 1, hi - 1, 1, hi - 1};
      }
      case 60: return {1, 10, 1, 10, 2, 100};
      case 61: return {1, 10, 1, 10, 6, 90};
      case 62: case 90: return {1, 10, 1, 10, 1, 100};
      case 63: case 91: return {1, 12, 1, 12, 1, 144};
      case 64: return {1, 9000, 1, 9000, 10, 81000};
      case 65: case 92: return {1, m2, 1, m2, 10, 9 * m2};
      case 66: { const double m = by(range, 300, 500, 700, 999); return {1, m, 1, m, 100, 9 * m}; }
      case 68: return {1, 90, 1, 90, 10, 810};
      case 69: return {2, 100, 2, 10, 1, 10};
      case 70: return {6, 90, 6, 9, 1, 10};
      case 71: return {1, 100, 1, 10, 1, 10};
      case 72: return {1, 144, 1, 12, 1, 12};
      case 73: return {10, 14400, 1, 12, 10, 1200};
      case 86: { const double lo = by(range, 0.1, 0.01, 0.001, 0.001); return {lo, 10 - lo, lo, 10 - lo, 2 * lo, 20 - 2 * lo}; }
      case 87: { const double lo = by(range, 0.1, 0.01, 0.001, 0.001); return {2 * lo, 10 - lo, lo, 10 - 2 * lo, lo, 10 - 2 * lo}; }
      case 93: { const double m = by(range, 300, 500, 700, 999); return {1, m, 1, m, 10, 9 * m}; }
      case 94: { const double m = by(range, 3000, 5000, 7000, 9999); return {1, m, 1, m, 1000, 9 * m}; }
      case 95: return {10, m2, 10, m2, 100, m2 * m2};
      case 96: return {10, 900, 10, 900, 100, 810000};
      default: break;
    }
    if (mode == 212 || (mode >= 74 && mode <= 82)) {
      const double n = mode == 212 ? 1 : mode - 72;
      return {n, 12 * n, n, n, 1, 12};
    }
    const double n = mode == 213 ? 1 : mode == 214 ? 10 : mode - 202;
    return {1, 10, 1, 10, n, 10 * n};
  };
  int rows = 0;
  for (const std::string& line : with(r, "draws")) {
    const std::vector<double> v = numbers(line);  // the sign picture reads 0
    ASSERT_EQ(v.size(), 17u) << line;
    SCOPED_TRACE(line);
    const int mode = int(v[0]), range = int(v[1]);
    const Box b = box(mode, range);
    EXPECT_GE(v[3], b.lmin);
    EXPECT_LE(v[4], b.lmax);
    EXPECT_GE(v[5], b.rmin);
    EXPECT_LE(v[6], b.rmax);
    EXPECT_GE(v[7], b.smin);
    EXPECT_LE(v[8], b.smax);
    for (int i : {9, 10, 11, 12}) EXPECT_EQ(v[i], 0) << "column " << i;
    if (mode == 86 || mode == 87) {
      EXPECT_GT(v[13], 0);
    } else {
      EXPECT_EQ(v[13], 0) << "a number that is not whole";
    }
    EXPECT_EQ(v[14], mode == 54 || mode == 122 ? 6 : 7) << "the asked parts";
    if (mode == 93 && range >= 3) {
      EXPECT_GT(v[15], 0) << "mode 93 from 10 at option 3 and beyond";
    } else {
      EXPECT_EQ(v[15], 0);
    }
    ++rows;
  }
  EXPECT_EQ(rows, 99 + 27);
  // Every fact of 1 to 12 divided by 1 and of the tables to 10.
  for (const std::string& line : with(r, "draws")) {
    if (line.rfind("212 0 ", 0) == 0 || line.rfind("62 0 ", 0) == 0) {
      EXPECT_EQ(line.substr(line.rfind(' ') + 1), line[0] == '2' ? "12" : "100") << line;
    }
  }
  EXPECT_EQ(one(r, "installed"), "[object games.thirdGrade::ThirdGradeManager]");
  EXPECT_EQ(joined(with(r, "sentence types")), joined({"54 6", "122 6"}));
  EXPECT_EQ(one(r, "level"), "9");
  const std::vector<double> all = numbers(one(r, "all types"));
  ASSERT_EQ(all.size(), 3u);
  for (double c : all) EXPECT_NEAR(c, 1000, 100);
  EXPECT_EQ(one(r, "replies"), "42 4.2 -4.2 7");
  EXPECT_EQ(one(r, "decimal"), "0.3 true false");
  EXPECT_EQ(one(r, "frame replies"), "42 42 -42 4.25 0.42 42 NaN");
  EXPECT_EQ(one(r, "ring full"), "true 1");
  EXPECT_EQ(one(r, "ring replaced"), "true 2");
  EXPECT_EQ(one(r, "records"), "true false false");
  EXPECT_EQ(one(r, "no rule"), "true");
  EXPECT_EQ(r.lines.back(), "done");
}

// Damaged replies to every grade generator the loader installs: the right
// reply is right; NaN, 10 or 999999 in any slot and replies cut to 0 to 8
// elements never crash. A NaN digit (a missing one included) spells NaN,
// never right; NaN in the minus flag is no minus and in the separator's
// place no separator the reading can use, so those keep the number (and a
// reply cut after its digits is still right); a minus on a positive
// answer is wrong, a separator past the digits leaves the number as it is.
TEST_F(TaskDocsTest, DamagedRepliesToEveryGradeGeneratorAreJudgedWithoutACrash) {
  Run r = play("tq.gamedocs.HostileRepliesDoc");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  std::string want;
  for (const char* g : {"generic::ThreeNumbersManager", "secondGrade::SecondGradeManager",
                        "thirdGrade::ThirdGradeManager", "fourthGrade::FourthGradeManager",
                        "firstGrade::FirstGradeRelationManager", "firstGrade::FirstGradeThreeOperandsManager",
                        "secondGrade::SecondGradeThreeOperandsManager", "thirdGrade::ThirdGradeThreeOperandsManager",
                        "fourthGrade::FourthGradeThreeOperandsManager",
                        "secondGrade::SecondGradeBalanceEquationsManager",
                        "thirdGrade::ThirdGradeBalanceEquationsManager"})
    want += std::string("[object games.") + g + "] true 24 00000011 000000011 false true\n";
  EXPECT_EQ(joined(with(r, "hostile")), want);
  EXPECT_EQ(r.lines.back(), "done");
}

// The relation lines, a fourth-grade three-operand line with its brackets
// and a balance equation with a wide middle answer, each against its
// reviewed golden (the left 1000 columns of its band).
TEST_F(TaskDocsTest, TheGradeDisplaysCapturesMatchTheirGoldens) {
  const fs::path captured = bundle / "captured";
  Run r = play("tq.gamedocs.GradeCaptureDoc", "--capture-dir '" + captured.string() + "'");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(joined(r.lines), joined({"done"}));
  GoldenImage frame;
  ASSERT_TRUE(readGoldenPng((captured / "frame_00000.png").string(), frame)) << r.out;
  ASSERT_EQ(frame.w, 1280);
  ASSERT_EQ(frame.h, 800);
  struct Band {
    const char* name;
    int top, height;
  };
  for (const Band& b : {Band{"relation_lines", 0, 340}, Band{"three_operands_fourth", 340, 200},
                        Band{"balance_wide_middle", 540, 200}}) {
    GoldenImage crop;
    crop.w = 1000;
    crop.h = b.height;
    for (int y = 0; y < crop.h; ++y)
      crop.rgba.insert(crop.rgba.end(), frame.rgba.begin() + (size_t(b.top + y) * frame.w) * 4,
                       frame.rgba.begin() + (size_t(b.top + y) * frame.w + crop.w) * 4);
    checkGoldenImage(TQ_TASK_GOLDENS, b.name, crop);
  }
}

// A times or division sign named again in the same notation keeps its
// picture (drawing it anew cost most of a task's time); another notation
// or a recoloured sign draws it again.
TEST_F(TaskDocsTest, ATimesOrDivisionSignShowingInTheCurrentNotationIsKept) {
  Run r = play("tq.gamedocs.SignKeptDoc");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(joined(r.lines), joined({
                                 "times first false ImgMultiplyEN",
                                 "times again true ImgMultiplyEN",
                                 "times other notation false ImgMultiply",
                                 "times again true ImgMultiply",
                                 "divide false ImgDivide",
                                 "divide again true ImgDivide",
                                 "divide other notation false ImgDivideEN",
                                 "divide after red false ImgDivideEN",
                                 "done",
                             }));
}

}  // namespace
}  // namespace tq
