// mxsim: the platform server and media servers in one process, for developing, showing
// and testing the SDK without cameras.
//   mxsim --config FILE [--log FILE] [--port-file FILE] [--frame-log FILE]
//   mxsim --config FILE --check      (validates the configuration and exits)
// Requests are logged as JSON lines to standard output or --log FILE; --port-file gets
// {"<server name>": <bound port>, ...} once every server listens; --frame-log gets one line
// per live video frame sent (for the benchmarks' latency). SIGINT or SIGTERM
// stops it (exit 0). Exit 2: bad arguments or configuration; 1: a server cannot listen.
#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <tuple>

#include "MediaSource.h"
#include "RequestLog.h"
#include "SimConfig.h"
#include "SimServer.h"

namespace {

const char kHelp[] =
    "usage: mxsim --config FILE [--log FILE] [--port-file FILE] [--frame-log FILE]\n"
    "       mxsim --config FILE --check\n"
    "Serves a simulated platform server and media servers, as the configuration FILE\n"
    "(JSON) describes them, so that the SDK runs without cameras.\n"
    "\n"
    "  --config FILE     servers, devices, channels, recordings and products to serve\n"
    "  --log FILE        write every received request as one JSON line to FILE (default stdout)\n"
    "  --port-file FILE  once every server listens, write {\"<server name>\": port, ...} to FILE\n"
    "  --frame-log FILE  write one line per live video frame sent: channel, media time (ms),\n"
    "                    CLOCK_MONOTONIC send time (us); for the live benchmark\n"
    "  --check           only validate the configuration\n"
    "  --help            this text\n"
    "\n"
    "SIGINT or SIGTERM stops it. Exit status: 0 stopped, 1 a server cannot listen,\n"
    "2 bad arguments or configuration.\n";

void Usage() { std::fputs(kHelp, stderr); }

// What each live media file holds is learnt before the servers listen, as a media server
// knows its cameras' streams: a wall of views that starts at once then gets its streams
// without waiting for it. A file that cannot be read is reported per request.
void LearnLiveMedia(const MXSIM::CSimConfig& config) {
  std::set<std::tuple<std::string, double, bool>> learnt;
  for (const MXSIM::SimDevice& device : config.Devices()) {
    for (const MXSIM::SimChannel& channel : device.channels) {
      const bool ownAudio = !channel.audio.empty();
      for (const auto& media : channel.media) {
        if (!learnt.insert(std::make_tuple(media.second, channel.fps, ownAudio)).second) continue;
        MXSIM::CMediaSource source;
        std::string error;
        source.Open(media.second, channel.fps, error,
                    ownAudio ? MXSIM::CMediaSource::Content::NoAudio : MXSIM::CMediaSource::Content::VideoAndAudio);
      }
    }
  }
}

// Written to a temporary name first so that a reader never sees half a file.
bool WritePortFile(const std::string& path, const std::map<std::string, int>& ports, std::string& error) {
  Json::Value root(Json::objectValue);
  for (const auto& p : ports) root[p.first] = p.second;
  std::string text = MXSIM::ToCompactJson(root) + "\n";
  std::string temp = path + ".tmp";
  FILE* f = std::fopen(temp.c_str(), "w");
  if (!f) {
    error = "cannot write " + temp + ": " + std::strerror(errno);
    return false;
  }
  bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  ok = std::fclose(f) == 0 && ok;
  if (!ok || std::rename(temp.c_str(), path.c_str()) != 0) {
    error = "cannot write " + path + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::string configPath, logPath, portFile, frameLogPath;
  bool checkOnly = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if ((arg == "--config" || arg == "--log" || arg == "--port-file") && i + 1 < argc) {
      std::string& target = arg == "--config" ? configPath : arg == "--log" ? logPath : portFile;
      target = argv[++i];
    } else if (arg == "--frame-log" && i + 1 < argc) {
      frameLogPath = argv[++i];
    } else if (arg == "--check") {
      checkOnly = true;
    } else if (arg == "--help" || arg == "-h") {
      std::fputs(kHelp, stdout);
      return 0;
    } else {
      Usage();
      return 2;
    }
  }
  if (configPath.empty()) {
    Usage();
    return 2;
  }

  // Signals are taken by sigwait on this thread only; every other thread inherits the mask.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  MXSIM::CSimConfig config;
  std::string error;
  if (!config.Load(configPath, error)) {
    std::fprintf(stderr, "mxsim: %s\n", error.c_str());
    return 2;
  }
  if (checkOnly) return 0;
  MXSIM::CRequestLog log;
  if (!log.Open(logPath, error)) {
    std::fprintf(stderr, "mxsim: %s\n", error.c_str());
    return 2;
  }
  if (!frameLogPath.empty() && !log.OpenFrameLog(frameLogPath, error)) {
    std::fprintf(stderr, "mxsim: %s\n", error.c_str());
    return 2;
  }
  LearnLiveMedia(config);
  MXSIM::CSimServer server(config, log);
  if (!server.Start(error)) {
    std::fprintf(stderr, "mxsim: %s\n", error.c_str());
    return 1;
  }
  if (!portFile.empty() && !WritePortFile(portFile, server.Ports(), error)) {
    std::fprintf(stderr, "mxsim: %s\n", error.c_str());
    server.Stop();
    return 1;
  }
  for (const auto& p : server.Ports()) std::fprintf(stderr, "mxsim: %s listening on port %d\n", p.first.c_str(), p.second);

  int signalNumber = 0;
  while (sigwait(&stopSignals, &signalNumber) != 0) {
  }
  std::fprintf(stderr, "mxsim: stopping on signal %d\n", signalNumber);
  server.Stop();
  return 0;
}
