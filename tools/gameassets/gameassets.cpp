// gameassets: builds the game's embedded assets from the committed list
// src/game/assets/assets.txt (format in that file's head) into a folder:
// each asset's file, "assets.txt" with the movie-description lines that
// embed them (character ids from 100 in list order, each bound to the class
// AssetFactory_<its constant>) and "versions.txt" naming the tools that made
// them.
//
// Pictures are drawing lists drawn by the project's rasterizer (4 x 4
// samples a pixel) and written by encodePng; text comes from DejaVu Sans
// outlines read by the project's TrueType engine. Effects are synthesized
// from their seed with a fixed generator; speech is espeak-ng's, run with
// an argument vector (never a shell). Sounds are 22,050 Hz mono MP3s from
// libavcodec's libmp3lame encoder, bit-exact mode. The same list, fonts and
// tools give the same bytes.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
#include <libavutil/version.h>
}

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "pictures.h"
#include "platform/lzma/lzma_sdk.h"

// Turns each line of the list into one file in the output folder and one line of movie
// description. main fills a Settings and hands it to build, which reads the list in order and
// picks a branch by each line's kind. Sounds first become 16-bit mono samples at kRate, from
// synthesize or speak, and then go through encodeMp3; pictures go to the drawing code, and the
// worker movie to packLzma. Trouble in any step is raised through fail; build adds the list's line
// number and main turns it into an exit code.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace tq;
using gameassets::Face;
using gameassets::Failure;
using gameassets::fail;

// All sample buffers here use this rate. The format word 0x2a that build writes also states 22
// kHz, so the two must change together.
constexpr int kRate = 22050;
constexpr int kFirstId = 100;
// The embedded classes are named after the table's constants.
constexpr const char* kClassPrefix = "AssetFactory_";

std::vector<uint8_t> readAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) fail("cannot read " + path.string());
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeAll(const fs::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  // A failed open leaves the stream in its failed state and the write then does nothing, so this
  // one test reports both.
  if (!out) fail("cannot write " + path.string());
}

// "img_plus_png" -> "img_plus.png".
// The pictures the drag-and-drop slots and tiles show: ImgQuestion2 and
// ImgD1 .. ImgD10.
bool slotPicture(const std::string& constant) {
  if (constant == "ImgQuestion2") return true;
  // The length test turns away a bare "ImgD", which has no number to look at.
  if (constant.size() < 5 || constant.compare(0, 4, "ImgD") != 0) return false;
  // The rest is compared as a whole, so "ImgD10" matches while "ImgD01" and "ImgD11" do not.
  const std::string n = constant.substr(4);
  return n == "1" || n == "2" || n == "3" || n == "4" || n == "5" || n == "6" || n == "7" || n == "8" || n == "9" ||
         n == "10";
}

// Only the last underscore becomes the dot; earlier ones stay, and a name without any comes back
// unchanged.
std::string fileNameOf(const std::string& name) {
  std::string file = name;
  const size_t cut = file.rfind('_');
  if (cut != std::string::npos) file[cut] = '.';
  return file;
}

// ---------------------------------------------------------------- sounds

// splitmix64: one seed, one sequence, on every machine.
struct Generator {
  uint64_t state;
  double next() {
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    // The top 53 bits fit a double exactly. Dividing by 2^53 gives 0 up to but not including 1,
    // which is then stretched to -1 up to 1: a shifted value of 2^52 gives 0.
    return double(z >> 11) / double(1ull << 53) * 2 - 1;
  }
};

// Makes the samples of one effect. Each recipe sets v for the current sample; the attack, the
// clamp and the scaling after the branches are common to all.
std::vector<int16_t> synthesize(const std::string& recipe, double seconds, uint64_t seed) {
  // The fraction is dropped: 0.5 s gives 11025 samples.
  const int n = int(seconds * kRate);
  if (n < 1 || seconds > 10) fail("an effect lasts from one sample to 10 s");
  Generator g{seed};
  std::vector<int16_t> out(static_cast<size_t>(n));
  const double pi = 3.14159265358979323846;
  double low = 0, lower = 0, phase = 0;
  // This draw is made for every recipe, also those that ignore tune, so moving it would shift the
  // noise sequence and change the bytes. The pitch varies by up to 5 percent either way.
  const double tune = 1 + 0.05 * g.next();
  for (int i = 0; i < n; ++i) {
    // t is the time in seconds, for pitches; u is the part of the effect already played, from 0 to
    // just under 1, for envelopes and sweeps.
    const double t = double(i) / kRate, u = double(i) / n;
    // A 5 ms ramp from zero, about 110 samples, so that no effect starts with a click.
    const double attack = std::min(1.0, t / 0.005);
    double v = 0;
    if (recipe == "noise") {
      // A one-pole low-pass whose factor falls from 0.35 to 0.05, so the noise grows duller as it
      // fades.
      low += (g.next() - low) * (0.35 - 0.3 * u);
      v = low * 2.2 * std::exp(-4 * u);
    } else if (recipe == "tone") {
      v = std::sin(2 * pi * 880 * tune * t) * std::exp(-5 * u);
    } else if (recipe == "chord") {
      v = (std::sin(2 * pi * 523.25 * tune * t) + std::sin(2 * pi * 659.25 * tune * t) +
           std::sin(2 * pi * 783.99 * tune * t)) / 3 * std::exp(-3 * u);
    } else if (recipe == "whoosh") {
      // Air rushing past: the noise between two low-passes, a band that
      // climbs as it swells and fades.
      const double k = 0.05 + 0.25 * u;
      low += (g.next() - low) * k;
      lower += (low - lower) * k * 0.5;
      v = (low - lower) * 2.5 * std::sin(pi * u);
    } else if (recipe == "boom") {
      // A blast: dark noise over a falling low thump, a long decay.
      low += (g.next() - low) * 0.08;
      // The pitch changes during the sound (70 Hz down to 40 Hz), so the phase is summed sample by
      // sample; computing it as frequency times t would bend the sweep.
      phase += 2 * pi * (70 - 30 * u) / kRate;
      v = (low * 1.8 + 0.6 * std::sin(phase)) * std::exp(-3.5 * u);
    } else if (recipe == "rise" || recipe == "fall") {
      // Rising goes from 300 to 1200 Hz and falling from 800 to 200 Hz, before tune is applied.
      const double f = recipe == "rise" ? 300 + 900 * u : 800 - 600 * u;
      phase += 2 * pi * f * tune / kRate;
      v = std::sin(phase) * (1 - u);
    } else {
      fail("unknown effect recipe " + recipe);
    }
    // The clamp comes before the conversion, so the result stays within 26000 either way and
    // cannot overflow 16 bits.
    out[size_t(i)] = int16_t(std::lround(std::clamp(v * attack, -1.0, 1.0) * 26000));
  }
  return out;
}

// Runs a program with an argument vector; its standard output, or a
// failure naming it.
std::string run(const std::vector<std::string>& argv) {
  int pipeFds[2];
  if (pipe(pipeFds) != 0) fail("cannot make a pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's standard output becomes the pipe's write end; its standard error is left as
  // inherited.
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
  posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
  std::vector<char*> args;
  // The pointers refer into argv's own strings, which outlive the spawn call; the cast only
  // satisfies the parameter type.
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  // posix_spawnp returns the error number instead of setting errno, which is why rc goes to
  // strerror below.
  const int rc = posix_spawnp(&pid, argv[0].c_str(), &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent must drop its write end before reading, or read would never see the end of the
  // output.
  close(pipeFds[1]);
  std::string out;
  if (rc == 0) {
    char buf[4096];
    ssize_t got;
    while ((got = read(pipeFds[0], buf, sizeof buf)) > 0) out.append(buf, size_t(got));
  }
  close(pipeFds[0]);
  // The wait comes after the output is read to its end: a child blocked on a full pipe would
  // otherwise never exit.
  int status = 0;
  // waitpid runs only if the spawn succeeded. A child ended by a signal counts as failed, as does
  // a nonzero exit status.
  if (rc != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    fail(argv[0] + " failed" + (rc != 0 ? std::string(": ") + std::strerror(rc) : std::string()));
  return out;
}

// espeak-ng's 16-bit mono WAV of the text, resampled to kRate when it is
// not already.
std::vector<int16_t> speak(const std::string& espeak, const std::string& language, const std::string& words,
                           const fs::path& scratch) {
  const std::string voice = language == "de" ? "de" : "en-gb";
  // The "--" ends the options, so a text that begins with a dash is still spoken. The samples come
  // back through the scratch file, not through run's result.
  run({espeak, "-v", voice, "-s", "140", "-w", scratch.string(), "--", words});
  const std::vector<uint8_t> wav = readAll(scratch);
  // 44 bytes is the smallest usual header: 12 for RIFF, 24 for the format chunk and 8 for the data
  // chunk's head.
  if (wav.size() < 44 || std::memcmp(wav.data(), "RIFF", 4) != 0) fail("espeak-ng wrote no WAV file");
  auto u32 = [&](size_t at) { return uint32_t(wav[at]) | uint32_t(wav[at + 1]) << 8 | uint32_t(wav[at + 2]) << 16 | uint32_t(wav[at + 3]) << 24; };
  uint32_t rate = 0;
  // Walks the chunks after the 12-byte RIFF head; each has a 4-byte name and a 4-byte size before
  // its body, and unknown ones are skipped.
  for (size_t at = 12; at + 8 <= wav.size();) {
    const uint32_t size = u32(at + 4);
    if (std::memcmp(&wav[at], "fmt ", 4) == 0 && size >= 16) {
      rate = u32(at + 12);
      // With the body starting at at + 8, the channel count is at at + 10, the rate at at + 12 and
      // the bits per sample at at + 22.
      if (wav[at + 10] != 1 || wav[at + 11] != 0 || wav[at + 22] != 16) fail("espeak-ng's WAV is not 16-bit mono");
    } else if (std::memcmp(&wav[at], "data", 4) == 0) {
      // The stated size is limited to the bytes really there, so a data chunk claiming more than
      // the file holds is cut short.
      const size_t count = std::min<size_t>(size, wav.size() - at - 8) / 2;
      std::vector<int16_t> in(count);
      std::memcpy(in.data(), &wav[at + 8], count * 2);
      if (rate == kRate) return in;
      // The rate is known only once the format chunk has been passed, so that chunk has to come
      // before the data.
      if (rate == 0) fail("espeak-ng's WAV has no format");
      // Linear interpolation: 1000 samples at 44100 Hz become 500, and output sample 3 is read at
      // input position 6. With no input the result is empty and the loop below never runs.
      std::vector<int16_t> out(size_t(double(count) * kRate / rate));
      for (size_t i = 0; i < out.size(); ++i) {
        const double p = double(i) * rate / kRate;
        const size_t k = size_t(p);
        // Both indexes stop at the last sample, so a position beyond it repeats that sample.
        const double a = in[std::min(k, count - 1)], b = in[std::min(k + 1, count - 1)];
        out[i] = int16_t(std::lround(a + (b - a) * (p - double(k))));
      }
      return out;
    }
    // Chunk bodies are padded to an even length: a size of 5 moves on by 14 bytes.
    at += 8 + size + (size & 1);
  }
  fail("espeak-ng's WAV has no data");
}

// samples counts the input before encoding and delay is the encoder's padding in front of it;
// build writes them as the "samples" and "seek" values.
struct Mp3 {
  std::vector<uint8_t> bytes;
  int64_t samples = 0;
  int delay = 0;
};

Mp3 encodeMp3(const std::vector<int16_t>& pcm) {
  const AVCodec* codec = avcodec_find_encoder_by_name("libmp3lame");
  if (!codec) fail("libavcodec has no libmp3lame encoder");
  AVCodecContext* c = avcodec_alloc_context3(codec);
  c->sample_rate = kRate;
  // Planar samples with a single channel form one plane, so the input can be copied straight into
  // data[0].
  c->sample_fmt = AV_SAMPLE_FMT_S16P;
  av_channel_layout_default(&c->ch_layout, 1);
  c->bit_rate = 48000;
  c->flags |= AV_CODEC_FLAG_BITEXACT;
  if (avcodec_open2(c, codec, nullptr) < 0) fail("cannot open the libmp3lame encoder");
  Mp3 mp3;
  mp3.samples = int64_t(pcm.size());
  // The padding is the encoder's to report, so it is read after the open.
  mp3.delay = c->initial_padding;
  AVFrame* frame = av_frame_alloc();
  AVPacket* packet = av_packet_alloc();
  // One frame sent may yield no packet or several, so packets are taken until the encoder has none
  // ready.
  auto drain = [&] {
    while (avcodec_receive_packet(c, packet) == 0) {
      mp3.bytes.insert(mp3.bytes.end(), packet->data, packet->data + packet->size);
      av_packet_unref(packet);
    }
  };
  const int step = c->frame_size > 0 ? c->frame_size : 1152;
  for (size_t at = 0; at < pcm.size(); at += size_t(step)) {
    // The last frame may be short: with a step of 576, 11025 samples make 19 full frames and one
    // of 81.
    const int n = int(std::min<size_t>(size_t(step), pcm.size() - at));
    // av_frame_get_buffer sizes the buffer from these fields, and av_frame_unref clears them, so
    // they are set again for every frame.
    frame->nb_samples = n;
    frame->format = c->sample_fmt;
    frame->sample_rate = kRate;
    av_channel_layout_copy(&frame->ch_layout, &c->ch_layout);
    if (av_frame_get_buffer(frame, 0) < 0) fail("out of memory");
    std::memcpy(frame->data[0], &pcm[at], size_t(n) * 2);
    frame->pts = int64_t(at);
    if (avcodec_send_frame(c, frame) < 0) fail("the MP3 encoder refused a frame");
    av_frame_unref(frame);
    drain();
  }
  // A null frame tells the encoder that the input has ended; without it and the second drain the
  // samples it still holds would be lost.
  avcodec_send_frame(c, nullptr);
  drain();
  av_packet_free(&packet);
  av_frame_free(&frame);
  avcodec_free_context(&c);
  return mp3;
}

std::string hex(const std::vector<uint8_t>& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (uint8_t b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

std::vector<uint8_t> packLzma(const std::vector<uint8_t>& data) {
  // The layout ByteArray.uncompress("lzma") reads: five property bytes,
  // the unpacked length as 8 little-endian bytes (its high word 0), then
  // the stream.
  std::vector<uint8_t> out(13 + data.size() + data.size() / 2 + 4096);
  lzma::EncodeOptions options;
  options.level = 9;
  options.dictionarySize = 0x100000;
  // No end marker is needed because the header states the unpacked length.
  options.endMarker = false;
  // Goes in as the room after the 13 header bytes and comes back as the packed length, which the
  // resize below relies on.
  size_t size = out.size() - 13;
  // The last argument receives the five property bytes at the front of the buffer.
  if (lzma::encodeInto(out.data() + 13, &size, data.data(), data.size(), options, out.data()) != lzma::kOk)
    fail("cannot pack the worker movie");
  // A length of 70000 (0x11170) is stored as 70 11 01 00 and four zeros. The k < 4 test also keeps
  // the shift within the low word.
  for (int k = 0; k < 8; ++k) out[size_t(5 + k)] = k < 4 ? uint8_t(data.size() >> (8 * k)) : 0;
  out.resize(13 + size);
  return out;
}

std::vector<std::string> words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> w;
  for (std::string s; in >> s;) w.push_back(s);
  return w;
}

struct Settings {
  fs::path list, out, font, worker;
  std::string espeak = "espeak-ng";
};

// Stops at the first bad line, so assets.txt and versions.txt are written only when every asset
// has been made.
int build(const Settings& s) {
  std::ifstream in(s.list);
  if (!in) fail("cannot read " + s.list.string());
  fs::create_directories(s.out);
  Face face(s.font.string());
  av_log_set_level(AV_LOG_ERROR);
  std::ostringstream description, versions;
  description << "# Generated by gameassets from " << s.list.filename().string() << ": the embedded assets.\n";
  int id = kFirstId, lineNumber = 0;
  std::map<std::string, int> seen;
  std::string line;
  std::vector<std::pair<int, std::string>> symbols;
  while (std::getline(in, line)) {
    ++lineNumber;
    if (line.empty() || line[0] == '#') continue;
    try {
      std::vector<std::string> f = words(line);
      if (f.size() < 4) fail("too short");
      const std::string& kind = f[0];
      // A copy, since the erase below removes this field. After it f holds kind, name and
      // arguments, the form describePicture takes, so f[2] is the first argument and the size
      // tests below do not count the constant.
      const std::string constant = f[1];
      f.erase(f.begin() + 1);
      const std::string& name = f[1];
      // The two spoken sets share names: the second is its language's folder.
      std::string file = fileNameOf(name);
      if (kind == "sound" && f[2] == "speak" && f.size() > 3 && f[3] == "en") file = "en/" + file;
      else if (kind == "sound" && f[2] == "speak") file = "de/" + file;
      // The key includes the language folder, so the German and English recordings of one name do
      // not clash.
      if (seen[file]++) fail("a second asset of the file " + file);
      fs::create_directories((s.out / file).parent_path());
      if (kind == "picture" && f.size() >= 6) {
        const int w = std::stoi(f[2]), h = std::stoi(f[3]);
        if (w < 1 || h < 1 || w > 4096 || h > 4096) fail("a picture is 1 to 4096 pixels a side");
        if (slotPicture(constant) && (w <= 80 || h <= 80))
          fail("the drag-and-drop slot picture " + constant +
               " must be wider and taller than 80 (its drop zone is its bounds less 40 on every side)");
        writeAll(s.out / file, gameassets::drawPicture(gameassets::describePicture(f, face, w, h), w, h));
        description << "image " << id << " file " << file << "\n";
      } else if (kind == "sound" && f[2] == "effect" && f.size() == 6) {
        const Mp3 mp3 = encodeMp3(synthesize(f[3], std::stod(f[4]), std::stoull(f[5])));
        writeAll(s.out / file, mp3.bytes);
        // MP3 (2), 22 kHz (2), 16-bit, mono.
        description << "sound " << id << " format 0x2a samples " << mp3.samples << " seek " << mp3.delay << " data "
                    << hex(mp3.bytes) << "\n";
      } else if (kind == "sound" && f[2] == "speak" && f.size() >= 5 && (f[3] == "de" || f[3] == "en")) {
        std::string text;
        // The line was split at white space, so the spoken text is joined again with single
        // spaces.
        for (size_t i = 4; i < f.size(); ++i) text += (i > 4 ? " " : "") + f[i];
        const Mp3 mp3 = encodeMp3(speak(s.espeak, f[3], text, s.out / "speech.wav"));
        writeAll(s.out / file, mp3.bytes);
        description << "sound " << id << " format 0x2a samples " << mp3.samples << " seek " << mp3.delay << " data "
                    << hex(mp3.bytes) << "\n";
      } else if (kind == "data" && f.size() == 3 && f[2] == "worker") {
        if (s.worker.empty()) fail("the worker movie is not given (--worker FILE)");
        writeAll(s.out / file, packLzma(readAll(s.worker)));
        description << "binary " << id << " file " << file << "\n";
      } else if (kind == "font" && f.size() == 4) {
        fs::copy_file(s.font, s.out / file, fs::copy_options::overwrite_existing);
        const size_t dash = f[3].find('-');
        if (dash == std::string::npos) fail("a font line wants FIRST-LAST");
        description << "font " << id << " file " << file << " tag 75 name " << f[2] << " codes " << f[3] << "\n";
      } else {
        fail("not an asset line");
      }
      // The symbol lines are held back and written after all the asset lines.
      symbols.emplace_back(id, kClassPrefix + constant);
      // Counts only lines that made an asset; comments and blank lines leave no gap, so the third
      // asset has id 102.
      ++id;
    } catch (const Failure& e) {
      // A failure thrown from a handler is not caught by the handler beside it, so the line number
      // is added once and the failure goes on to main.
      fail(s.list.filename().string() + " line " + std::to_string(lineNumber) + ": " + e.what);
    } catch (const std::exception&) {
      fail(s.list.filename().string() + " line " + std::to_string(lineNumber) + ": a number is out of range");
    }
  }
  // A list without speech leaves no scratch file, and failing to remove one does not fail the
  // build.
  std::error_code ignored;
  fs::remove(s.out / "speech.wav", ignored);
  for (const auto& [symbolId, name] : symbols) description << "symbol " << symbolId << " " << name << "\n";
  const std::string text = description.str();
  writeAll(s.out / "assets.txt", std::vector<uint8_t>(text.begin(), text.end()));
  std::string espeakVersion = run({s.espeak, "--version"});
  while (!espeakVersion.empty() && (espeakVersion.back() == '\n' || espeakVersion.back() == ' ')) espeakVersion.pop_back();
  // Records both the version in the headers compiled against and that of the library loaded, which
  // can differ.
  versions << "espeak-ng: " << espeakVersion << "\n"
           << "libavcodec: " << LIBAVCODEC_IDENT << " (running " << AV_VERSION_MAJOR(avcodec_version()) << "."
           << AV_VERSION_MINOR(avcodec_version()) << "." << AV_VERSION_MICRO(avcodec_version()) << "), encoder libmp3lame\n"
           << "font: " << s.font.filename().string() << ", " << fs::file_size(s.font) << " bytes\n";
  const std::string v = versions.str();
  writeAll(s.out / "versions.txt", std::vector<uint8_t>(v.begin(), v.end()));
  std::printf("gameassets: %d assets in %s\n", id - kFirstId, s.out.c_str());
  return 0;
}

constexpr const char* kUsage =
    "usage: gameassets --list FILE --out DIR --font TTF --worker MOVIE [--espeak PROGRAM]\n"
    "Builds the assets of the list into DIR: their files, assets.txt (the movie-description\n"
    "lines that embed them) and versions.txt (the tools that made them).\n";

}  // namespace

int main(int argc, char** argv) {
  Settings s;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (i + 1 >= argc || (a != "--list" && a != "--out" && a != "--font" && a != "--worker" && a != "--espeak")) {
      std::fprintf(stderr, "gameassets: %s '%s'\n%s", i + 1 >= argc ? "no value for" : "unknown option", a.c_str(), kUsage);
      return 2;
    }
    // Each option but --help takes the next argument as its value, and the increment steps over
    // it.
    const std::string v = argv[++i];
    if (a == "--list") s.list = v;
    else if (a == "--out") s.out = v;
    else if (a == "--font") s.font = v;
    else if (a == "--worker") s.worker = v;
    else s.espeak = v;
  }
  // The worker movie is not required here; build asks for it only when the list has a worker line.
  if (s.list.empty() || s.out.empty() || s.font.empty()) {
    std::fprintf(stderr, "gameassets: --list, --out and --font are needed\n%s", kUsage);
    return 2;
  }
  // Exit code 1 means the build failed, 2 that the command line was wrong.
  try {
    return build(s);
  } catch (const Failure& e) {
    std::fprintf(stderr, "gameassets: %s\n", e.what.c_str());
    return 1;
  }
}
