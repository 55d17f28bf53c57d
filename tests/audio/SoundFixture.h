// Sound tests play into ALSA `file` PCMs on the null device, through a private ALSA
// configuration (ALSA_CONFIG_PATH), so that they need no sound card and can compare
// what reached the device with a reference decode by ffmpeg of the same bytes.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace soundtest {

typedef std::vector<uint8_t> Bytes;

inline Bytes ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteBytes(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline bool Shell(const std::string& command) { return std::system(command.c_str()) == 0; }

// A temp folder with the ALSA configuration; removed at the end of the test process.
class SoundEnv {
 public:
  static SoundEnv& Get() {
    static SoundEnv env;
    return env;
  }
  // An ALSA device name writing raw (or WAV) PCM to `file` in the folder.
  std::string Device(const std::string& file, bool wav = false) const {
    return "vxatest:FILE=\"" + dir + file + "\",FORMAT=" + (wav ? "wav" : "raw");
  }
  // The same on a device that grants a buffer of at most 8192 bytes.
  std::string SmallDevice(const std::string& file) const { return "vxasmall:FILE=\"" + dir + file + "\""; }
  std::string Path(const std::string& file) const { return dir + file; }
  std::string dir;

 private:
  SoundEnv() {
    char pattern[] = "/tmp/vxasoundXXXXXX";
    dir = std::string(mkdtemp(pattern)) + "/";
    std::ofstream conf(dir + "alsa.conf");
    conf << "</usr/share/alsa/alsa.conf>\n"
            "pcm.vxatest {\n"
            "  @args [ FILE FORMAT ]\n"
            "  @args.FILE { type string }\n"
            "  @args.FORMAT { type string default \"raw\" }\n"
            "  type file\n"
            "  slave.pcm \"null\"\n"
            "  file $FILE\n"
            "  format $FORMAT\n"
            "}\n"
#ifdef VXA_SMALL_PCM_SO
            // A device whose buffer holds at most 8192 bytes, its PCM kept in FILE.
            "pcm_type.vxasmall { lib \"" VXA_SMALL_PCM_SO "\" }\n"
            "pcm.vxasmall {\n"
            "  @args [ FILE ]\n"
            "  @args.FILE { type string }\n"
            "  type file\n"
            "  slave.pcm { type vxasmall }\n"
            "  file $FILE\n"
            "  format raw\n"
            "}\n"
#endif
            ;
    conf.close();
    setenv("ALSA_CONFIG_PATH", (dir + "alsa.conf").c_str(), 1);
  }
  ~SoundEnv() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

// 16-bit samples of little-endian bytes.
inline std::vector<int16_t> Samples(const Bytes& bytes, size_t from = 0) {
  std::vector<int16_t> out;
  for (size_t i = from; i + 1 < bytes.size(); i += 2) {
    out.push_back(static_cast<int16_t>(bytes[i] | (bytes[i + 1] << 8)));
  }
  return out;
}

}  // namespace soundtest
