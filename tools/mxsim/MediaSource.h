// A looping source of compressed frames read from one media file with libavformat:
// raw H.264 or MPEG-4 part 2 elementary streams, or any container it can demux. Video
// leaves in Annex B form (start codes, parameter sets in band) so that a receiver can
// decode from any key frame; AAC leaves with ADTS headers; G.711 leaves in 20 ms frames
// behind the 4-byte header of the devices. Each connection that streams
// owns its own source; used by that connection's thread only. What a file holds is
// learnt once per process, in a table that every source shares under a lock.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

struct AVFormatContext;
struct AVBSFContext;
struct AVStream;
struct AVPacket;

namespace MXSIM {

struct SimPacket {
  std::vector<uint8_t> data;
  bool video = true;
  bool key = false;
  int64_t timeMs = 0;  // send time relative to the first packet; grows across loops
};

class CMediaSource {
 public:
  CMediaSource() = default;
  ~CMediaSource();
  CMediaSource(const CMediaSource&) = delete;
  CMediaSource& operator=(const CMediaSource&) = delete;

  // `fps` > 0 sets the frame rate of raw elementary streams (they carry no times).
  // AudioOnly: a file without video (raw G.711 by its extension: .alaw, .pcma, .ulaw,
  // .pcmu, 8000 Hz). NoAudio: the file's audio is not sent.
  enum class Content { VideoAndAudio, AudioOnly, NoAudio };
  bool Open(const std::string& path, double fps, std::string& error, Content content = Content::VideoAndAudio);
  // The next packet in file order; at the end the file starts again with later times.
  bool Next(SimPacket& packet, std::string& error);
  // Every packet of one pass through the file (no loop), at most `maxBytes` of payload.
  bool ReadAll(std::vector<SimPacket>& packets, size_t maxBytes, std::string& error);
  // Duration of one video frame (ms).
  int64_t FrameMs() const { return frameMs; }

  int Width() const { return width; }
  int Height() const { return height; }
  // "PCMA", "PCMU", "AAC", "AMRNB", "AMRWB", another codec's name in capitals, or ""
  // when the file has no audio.
  const std::string& AudioCodecName() const { return audioCodec; }
  bool AudioIsAmr() const { return audioCodec.compare(0, 3, "AMR") == 0; }

 private:
  // Opens the file and picks its streams; the steps below, in this order.
  bool OpenFile(std::string& error);
  bool OpenInput(std::string& error);
  // Stream parameters, from the probe of an earlier open of the same file when there is one.
  bool FindStreamInfo(std::string& error);
  // The filter that puts a video's out-of-band headers in band, where it needs one.
  bool OpenBitStreamFilter(const AVStream& video, std::string& error);
  void CloseFile();
  void ReadAudioCodec();
  // Reads until at least one packet is queued; `eof` at the end of the file.
  bool Fill(bool& eof, std::string& error);
  void Queue(AVPacket* pkt, bool video);
  // Queues a G.711 packet as 20 ms device frames from time ms on.
  void QueueG711(const uint8_t* data, int size, int64_t ms);

  std::string path;
  double fps = 0;
  Content content = Content::VideoAndAudio;
  AVFormatContext* format = nullptr;
  AVBSFContext* bsf = nullptr;
  AVPacket* packet = nullptr;
  AVPacket* filtered = nullptr;
  int videoIndex = -1;
  int audioIndex = -1;
  int width = 0;
  int height = 0;
  std::string audioCodec;
  std::vector<uint8_t> audioConfig;  // AAC decoder configuration (container extradata)

  std::deque<SimPacket> pending;
  int64_t frameMs = 40;       // video frame duration (ms), for missing times and loops
  int64_t loopOffsetMs = 0;   // added to the times of the current pass
  int64_t firstMs = INT64_MIN;  // first time of the current pass, as read
  int64_t lastVideoMs = -1;   // last video time of the current pass (relative)
  int64_t maxMs = 0;          // latest time handed out
  int packetsThisPass = 0;
};

}  // namespace MXSIM
