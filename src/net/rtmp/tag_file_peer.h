// For tests: the ffmpeg tool's names for what writes tag files (the media
// files whose tags the RTMP and stream code read), taken from the tool.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace tq::testing {

// ffmpeg's names for what writes the tag files: its Sorenson H.263 encoder
// (found in its own encoder list by that description), the muxer, which
// ffmpeg names after the codec it writes, and the ADPCM encoder that muxer
// takes (the only one of ffmpeg's ADPCM encoders it accepts). Read from the
// tool at test time; empty when ffmpeg is missing or lists none of them.
struct TagFilePeer {
  std::string sorenson, muxer, adpcm;
  // Its screen video encoders, versions 1 and 2 (by their descriptions).
  std::string screen, screen2;
};

inline const TagFilePeer& tagFilePeer() {
  static const TagFilePeer peer = [] {
    TagFilePeer p;
    std::string list;
    if (FILE* f = popen("ffmpeg -hide_banner -encoders 2>/dev/null", "r")) {
      char buffer[4096];
      for (size_t n; (n = fread(buffer, 1, sizeof buffer, f)) > 0;) list.append(buffer, n);
      pclose(f);
    }
    std::vector<std::string> adpcm;
    std::istringstream lines(list);
    for (std::string line; std::getline(lines, line);) {
      std::istringstream words(line);
      std::string flags, name;
      if (!(words >> flags >> name) || flags.size() != 6) continue;
      const std::string description = line.substr(line.find(name) + name.size());
      if (flags[0] == 'V' && description.find("Sorenson H.263") != std::string::npos && p.sorenson.empty())
        p.sorenson = name;
      if (flags[0] == 'A' && name.rfind("adpcm_", 0) == 0) adpcm.push_back(name);
      if (flags[0] == 'V' && description.find("Screen Video") != std::string::npos)
        (description.find("Version 2") != std::string::npos ? p.screen2 : p.screen) = name;
    }
    if (p.sorenson.empty()) return p;
    p.muxer = p.sorenson;
    for (const std::string& e : adpcm)
      if (std::system(("ffmpeg -hide_banner -loglevel error -f lavfi -i sine=sample_rate=22050 -t 0.1 -c:a " + e +
                       " -f " + p.muxer + " -y /dev/null >/dev/null 2>&1")
                          .c_str()) == 0) {
        p.adpcm = e;
        break;
      }
    return p;
  }();
  return peer;
}

}  // namespace tq::testing
