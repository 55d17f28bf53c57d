/*
 * Reads a media file through libavformat and turns its video and audio packets into SimPacket
 * values with millisecond times: Next replays the file without end, ReadAll reads it once. Open
 * allocates the two reusable AVPackets and calls OpenFile, which opens the input, reuses or
 * records the stream analysis in a process-wide cache, picks the streams and sets up a bit stream
 * filter for video. Fill pulls demuxed packets, passes video through the filter and hands each to
 * Queue, which derives its time and appends it to `pending`. Next drains `pending` and, at the end
 * of the file, reopens it with `loopOffsetMs` raised so that times keep increasing.
 */
#include "MediaSource.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/bsf.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
}

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>

namespace MXSIM {

namespace {

std::string AvError(const char* call, int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {0};
  av_strerror(code, text, sizeof(text));
  return std::string(call) + ": " + text;
}

// Queue compares these names with "PCMA" and "PCMU" to choose G.711 framing; other codecs get
// libav's name in upper case, e.g. "opus" becomes "OPUS".
std::string AudioName(AVCodecID id) {
  switch (id) {
    case AV_CODEC_ID_PCM_ALAW: return "PCMA";
    case AV_CODEC_ID_PCM_MULAW: return "PCMU";
    case AV_CODEC_ID_AAC: return "AAC";
    case AV_CODEC_ID_AMR_NB: return "AMRNB";
    case AV_CODEC_ID_AMR_WB: return "AMRWB";
    default: break;
  }
  std::string name = avcodec_get_name(id);
  for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return name;
}

// 7-byte ADTS header (no CRC) for an AAC frame of `payload` bytes.
void PrependAdts(std::vector<uint8_t>& frame, const std::vector<uint8_t>& config) {
  if (config.size() < 2) return;
  // AudioSpecificConfig bits: 5 for the object type, 4 for the rate index, 4 for the channels;
  // e.g. 0x12 0x10 gives objectType 2 (AAC LC), rateIndex 4, channels 2.
  int objectType = config[0] >> 3;
  int rateIndex = ((config[0] & 7) << 1) | (config[1] >> 7);
  int channels = (config[1] >> 3) & 0xF;
  size_t total = frame.size() + 7;
  // ADTS keeps objectType - 1 in 2 bits and the frame length, header included, in 13 bits, so
  // anything outside 1..4 or above 8191 bytes leaves the frame unchanged.
  if (objectType < 1 || objectType > 4 || total > 0x1FFF) return;
  uint8_t h[7];
  h[0] = 0xFF;
  h[1] = 0xF1;
  h[2] = static_cast<uint8_t>(((objectType - 1) << 6) | (rateIndex << 2) | (channels >> 2));
  // The 13-bit length is split: top 2 bits here, the middle 8 in h[4], the low 3 in h[5]; buffer
  // fullness 0x7FF and one raw data block fill the rest.
  h[3] = static_cast<uint8_t>(((channels & 3) << 6) | (total >> 11));
  h[4] = static_cast<uint8_t>((total >> 3) & 0xFF);
  h[5] = static_cast<uint8_t>(((total & 7) << 5) | 0x1F);
  h[6] = 0xFC;
  frame.insert(frame.begin(), h, h + 7);
}

// The raw G.711 demuxer of a file name's extension, or null.
const char* RawG711Format(const std::string& path) {
  const size_t dot = path.rfind('.');
  // The extension is lowercased, so "a.ALAW" matches "alaw"; a path without a dot gives an empty
  // extension and null.
  std::string ext = dot == std::string::npos ? "" : path.substr(dot + 1);
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (ext == "alaw" || ext == "pcma" || ext == "g711a") return "alaw";
  if (ext == "ulaw" || ext == "mulaw" || ext == "pcmu" || ext == "g711u") return "mulaw";
  return nullptr;
}

// What avformat_find_stream_info learnt of a file. Learning it decodes the first frames
// (tens of ms for 720p H.264): done once per file, not on every connection and every
// loop, so that a wall of views starting at once does not wait for it.
class CStreamProbe {
 public:
  ~CStreamProbe() {
    for (AVCodecParameters*& p : params) avcodec_parameters_free(&p);
  }
  // Takes the streams of an analysed file.
  bool Take(const AVFormatContext* format) {
    // Copies every stream's parameters and both frame rates in stream order; on false the caller
    // drops this partly filled probe instead of caching it.
    for (unsigned i = 0; i < format->nb_streams; ++i) {
      const AVStream* st = format->streams[i];
      AVCodecParameters* copy = avcodec_parameters_alloc();
      if (copy == nullptr || avcodec_parameters_copy(copy, st->codecpar) < 0) {
        avcodec_parameters_free(&copy);
        return false;
      }
      params.push_back(copy);
      averageRates.push_back(st->avg_frame_rate);
      realRates.push_back(st->r_frame_rate);
    }
    return true;
  }
  // Gives a newly opened copy of the same file what the analysis found; false when its
  // streams are not the analysed ones.
  bool Apply(AVFormatContext* format) const {
    // The stream count and each codec id must match before anything is copied; on false
    // FindStreamInfo analyses the file itself.
    if (format->nb_streams != params.size()) return false;
    for (unsigned i = 0; i < format->nb_streams; ++i) {
      if (format->streams[i]->codecpar->codec_id != params[i]->codec_id) return false;
    }
    for (unsigned i = 0; i < format->nb_streams; ++i) {
      AVStream* st = format->streams[i];
      if (avcodec_parameters_copy(st->codecpar, params[i]) < 0) return false;
      st->avg_frame_rate = averageRates[i];
      st->r_frame_rate = realRates[i];
    }
    return true;
  }

 private:
  std::vector<AVCodecParameters*> params;
  std::vector<AVRational> averageRates;
  std::vector<AVRational> realRates;
};

// Probes by file (its path, size and change time, and how it is opened).
std::mutex g_probeLock;
std::map<std::string, std::shared_ptr<const CStreamProbe>> g_probes;  // -- guarded by g_probeLock

// The key joins the path with size, change time, fps and content, so an edited file or a different
// opening misses the cache; a file that stat cannot read gives an empty key, which turns caching
// off for it.
std::string ProbeKey(const std::string& path, double fps, int content) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return std::string();
  char key[128];
  std::snprintf(key, sizeof(key), "\n%lld\n%lld.%09ld\n%g\n%d", static_cast<long long>(st.st_size),
                static_cast<long long>(st.st_mtim.tv_sec), st.st_mtim.tv_nsec, fps, content);
  return path + key;
}

}  // namespace

// The file and filter are closed before the packets they may reference are freed.
CMediaSource::~CMediaSource() {
  CloseFile();
  av_packet_free(&packet);
  av_packet_free(&filtered);
}

bool CMediaSource::Open(const std::string& path_, double fps_, std::string& error, Content content_) {
  path = path_;
  fps = fps_;
  content = content_;
  packet = av_packet_alloc();
  filtered = av_packet_alloc();
  if (!packet || !filtered) {
    error = "av_packet_alloc failed";
    return false;
  }
  return OpenFile(error);
}

// Runs on every pass of the file, so the per-pass state is reset here: firstMs back to INT64_MIN
// so Queue takes the pass's first timestamp as its zero, and packetsThisPass to 0 so Next can tell
// an empty file from its end.
bool CMediaSource::OpenFile(std::string& error) {
  if (!OpenInput(error) || !FindStreamInfo(error)) return false;
  audioCodec.clear();
  audioConfig.clear();
  if (content == Content::AudioOnly) {
    videoIndex = -1;
    audioIndex = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (audioIndex < 0) {
      error = "the file has no audio stream";
      return false;
    }
    ReadAudioCodec();
    firstMs = INT64_MIN;
    packetsThisPass = 0;
    return true;
  }
  videoIndex = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (videoIndex < 0) {
    error = "the file has no video stream";
    return false;
  }
  // Asking for the audio stream related to videoIndex prefers the sound that belongs to the
  // picture; any negative result becomes -1 so Fill never matches it.
  audioIndex = content == Content::NoAudio ? -1 : av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, videoIndex, nullptr, 0);
  if (audioIndex < 0) audioIndex = -1;

  AVStream* video = format->streams[videoIndex];
  width = video->codecpar->width;
  height = video->codecpar->height;
  AVRational rate = video->avg_frame_rate.num > 0 ? video->avg_frame_rate : video->r_frame_rate;
  // A configured fps wins, rounded: 25 gives 40 ms, 30 gives 33. Otherwise the stream rate is
  // used, e.g. 30000/1001 gives 33; with neither, frameMs keeps its earlier value.
  if (fps > 0) frameMs = std::max<int64_t>(1, static_cast<int64_t>(1000.0 / fps + 0.5));
  else if (rate.num > 0 && rate.den > 0) frameMs = std::max<int64_t>(1, av_rescale(1000, rate.den, rate.num));

  if (audioIndex >= 0) ReadAudioCodec();
  if (!OpenBitStreamFilter(*video, error)) return false;
  firstMs = INT64_MIN;
  lastVideoMs = -1;
  packetsThisPass = 0;
  return true;
}

bool CMediaSource::OpenInput(std::string& error) {
  AVDictionary* options = nullptr;
  if (fps > 0) {
    char rate[32];
    std::snprintf(rate, sizeof(rate), "%g", fps);
    av_dict_set(&options, "framerate", rate, 0);  // raw elementary stream demuxers only
  }
  const AVInputFormat* forced = nullptr;
  // Raw G.711 has no header to probe, so the demuxer is chosen by extension and told the 8000 Hz
  // rate.
  if (content == Content::AudioOnly) {
    const char* raw = RawG711Format(path);
    if (raw != nullptr) {
      forced = av_find_input_format(raw);
      av_dict_set(&options, "sample_rate", "8000", 0);
    }
  }
  int rc = avformat_open_input(&format, path.c_str(), forced, &options);
  av_dict_free(&options);
  if (rc < 0) {
    format = nullptr;
    error = AvError("avformat_open_input", rc);
    return false;
  }
  return true;
}

bool CMediaSource::FindStreamInfo(std::string& error) {
  // Only the map lookup and store hold the lock; Apply and the analysis run outside it, so several
  // connections opening one file do not wait for each other, and the last analysis stored replaces
  // earlier ones.
  const std::string key = ProbeKey(path, fps, static_cast<int>(content));
  std::shared_ptr<const CStreamProbe> probe;
  if (!key.empty()) {
    std::lock_guard<std::mutex> g(g_probeLock);
    auto it = g_probes.find(key);
    if (it != g_probes.end()) probe = it->second;
  }
  if (probe != nullptr && probe->Apply(format)) return true;
  int rc = avformat_find_stream_info(format, nullptr);
  if (rc < 0) {
    error = AvError("avformat_find_stream_info", rc);
    return false;
  }
  auto learnt = std::make_shared<CStreamProbe>();
  if (!key.empty() && learnt->Take(format)) {
    std::lock_guard<std::mutex> g(g_probeLock);
    g_probes[key] = std::move(learnt);
  }
  return true;
}

bool CMediaSource::OpenBitStreamFilter(const AVStream& video, std::string& error) {
  // Containers keep H.264/H.265 parameter sets out of band and MPEG-4 headers in the
  // extradata: put them back in band so that every key frame is decodable on its own.
  const AVCodecParameters* par = video.codecpar;
  const char* filter = nullptr;
  // An extradata starting with 1 is the length-prefixed avcC/hvcC form; Annex B extradata starts
  // with a start code and needs no filter.
  if (par->codec_id == AV_CODEC_ID_H264 && par->extradata_size > 0 && par->extradata[0] == 1)
    filter = "h264_mp4toannexb";
  else if (par->codec_id == AV_CODEC_ID_HEVC && par->extradata_size > 0 && par->extradata[0] == 1)
    filter = "hevc_mp4toannexb";
  else if (par->codec_id == AV_CODEC_ID_MPEG4 && par->extradata_size > 0)
    filter = "dump_extra";
  if (filter == nullptr) return true;
  const AVBitStreamFilter* f = av_bsf_get_by_name(filter);
  if (!f) {
    error = std::string("bit stream filter missing: ") + filter;
    return false;
  }
  // One rc chain: the first failure skips the remaining steps, and every failure is reported under
  // av_bsf_init.
  int rc = av_bsf_alloc(f, &bsf);
  if (rc >= 0) rc = avcodec_parameters_copy(bsf->par_in, par);
  if (rc >= 0) {
    bsf->time_base_in = video.time_base;
    rc = av_bsf_init(bsf);
  }
  if (rc < 0) {
    error = AvError("av_bsf_init", rc);
    return false;
  }
  return true;
}

void CMediaSource::ReadAudioCodec() {
  AVCodecParameters* par = format->streams[audioIndex]->codecpar;
  audioCodec = AudioName(par->codec_id);
  // Only AAC with a config of at least 2 bytes keeps audioConfig, which Queue needs to build ADTS
  // headers.
  if (par->codec_id == AV_CODEC_ID_AAC && par->extradata_size >= 2)
    audioConfig.assign(par->extradata, par->extradata + par->extradata_size);
}

void CMediaSource::CloseFile() {
  // Both calls null their pointers, so CloseFile can run again from the destructor after a loop.
  av_bsf_free(&bsf);
  avformat_close_input(&format);
}

void CMediaSource::Queue(AVPacket* pkt, bool video) {
  AVStream* stream = format->streams[pkt->stream_index];
  // Frames leave in decode order: video is paced by its decode times; without them
  // (containers that store only presentation times) by one frame duration per frame.
  int64_t ts = pkt->dts;
  // The pts fallback applies to audio and to the first video packet of a pass; later video without
  // dts is paced by frameMs below.
  if (ts == AV_NOPTS_VALUE && (!video || lastVideoMs < 0)) ts = pkt->pts;
  int64_t ms;
  if (ts != AV_NOPTS_VALUE) {
    // E.g. time base 1/90000: a first dts of 93600 is 1040 ms and becomes firstMs; a dts of 97200
    // then gives 40 + loopOffsetMs.
    ms = av_rescale_q(ts, stream->time_base, AVRational{1, 1000});
    if (firstMs == INT64_MIN) firstMs = ms;
    ms = ms - firstMs + loopOffsetMs;
  } else if (video) {
    ms = lastVideoMs < 0 ? loopOffsetMs : lastVideoMs + frameMs;
  } else {
    // Audio without any timestamp takes the latest time seen so far.
    ms = maxMs;
  }
  // Packets earlier than the pass's first (negative B-frame decode times) are lifted to its start,
  // and video times never go backwards.
  if (ms < loopOffsetMs) ms = loopOffsetMs;
  if (video) {
    if (ms < lastVideoMs) ms = lastVideoMs;
    lastVideoMs = ms;
  }
  maxMs = std::max(maxMs, ms);

  if (!video && (audioCodec == "PCMA" || audioCodec == "PCMU")) {
    QueueG711(pkt->data, pkt->size, ms);
    return;
  }
  SimPacket out;
  out.data.assign(pkt->data, pkt->data + pkt->size);
  out.video = video;
  out.key = video && (pkt->flags & AV_PKT_FLAG_KEY);
  out.timeMs = ms;
  // ADTS is added only when the packet does not already begin with the 0xFFF sync word.
  if (!video && !audioConfig.empty() && !(out.data.size() >= 2 && out.data[0] == 0xFF && (out.data[1] & 0xF0) == 0xF0))
    PrependAdts(out.data, audioConfig);
  pending.push_back(std::move(out));
  ++packetsThisPass;
}

void CMediaSource::QueueG711(const uint8_t* data, int size, int64_t ms) {
  // Devices send G.711 in 20 ms frames (160 code words at 8000 Hz) behind a 4-byte
  // header: 00 01, the payload in 16-bit words, 00.
  constexpr int kFrameCodes = 160;
  // Each 160-byte chunk lies at/8 ms after the packet, one byte per sample at 8000 Hz: 400 bytes
  // at 1000 ms give 160, 160 and 80 bytes at 1000, 1020 and 1040 ms.
  for (int at = 0; at < size; at += kFrameCodes) {
    const int n = std::min(kFrameCodes, size - at);
    SimPacket out;
    // The third byte counts 16-bit words, 80 for a full frame.
    out.data = {0x00, 0x01, static_cast<uint8_t>(n / 2), 0x00};
    out.data.insert(out.data.end(), data + at, data + at + n);
    out.video = false;
    out.timeMs = ms + at / 8;
    maxMs = std::max(maxMs, out.timeMs);
    pending.push_back(std::move(out));
  }
  ++packetsThisPass;
}

bool CMediaSource::Fill(bool& eof, std::string& error) {
  eof = false;
  // Reads until at least one packet is queued; the end of the file returns true with eof set, so
  // callers can tell it from a read error.
  while (pending.empty()) {
    int rc = av_read_frame(format, packet);
    if (rc == AVERROR_EOF) {
      eof = true;
      return true;
    }
    if (rc < 0) {
      error = AvError("av_read_frame", rc);
      return false;
    }
    bool video = packet->stream_index == videoIndex;
    if (!video && packet->stream_index != audioIndex) {
      av_packet_unref(packet);
      continue;
    }
    if (video && bsf) {
      rc = av_bsf_send_packet(bsf, packet);
      av_packet_unref(packet);
      if (rc < 0) {
        error = AvError("av_bsf_send_packet", rc);
        return false;
      }
      // One packet sent to the filter can yield zero or more packets; EAGAIN means the filter
      // needs more input, so reading goes on.
      while ((rc = av_bsf_receive_packet(bsf, filtered)) >= 0) {
        filtered->stream_index = videoIndex;
        Queue(filtered, true);
        av_packet_unref(filtered);
      }
      if (rc != AVERROR(EAGAIN) && rc != AVERROR_EOF) {
        error = AvError("av_bsf_receive_packet", rc);
        return false;
      }
    } else {
      // Empty packets are dropped without being queued or counted.
      if (packet->size > 0) Queue(packet, video);
      av_packet_unref(packet);
    }
  }
  return true;
}

bool CMediaSource::Next(SimPacket& out, std::string& error) {
  if (!format) {
    error = "no media file open";
    return false;
  }
  while (pending.empty()) {
    bool eof = false;
    if (!Fill(eof, error)) return false;
    // Not at the end: Fill has queued at least one packet.
    if (!eof) break;
    // A pass that queued nothing would reopen the file forever, so it fails instead.
    if (packetsThisPass == 0) {
      error = "the media file holds no frames";
      return false;
    }
    // Start the file again; its times continue one frame after the last one sent.
    loopOffsetMs = maxMs + frameMs;
    CloseFile();
    if (!OpenFile(error)) return false;
  }
  out = std::move(pending.front());
  pending.pop_front();
  return true;
}

// Reads a single pass, never looping; the byte limit is checked before each packet is moved, so on
// failure `packets` holds what was read so far.
bool CMediaSource::ReadAll(std::vector<SimPacket>& packets, size_t maxBytes, std::string& error) {
  packets.clear();
  if (!format) {
    error = "no media file open";
    return false;
  }
  size_t total = 0;
  for (;;) {
    bool eof = false;
    if (!Fill(eof, error)) return false;
    if (eof) break;
    while (!pending.empty()) {
      total += pending.front().data.size();
      if (total > maxBytes) {
        error = "the media file is larger than " + std::to_string(maxBytes) + " bytes";
        return false;
      }
      packets.push_back(std::move(pending.front()));
      pending.pop_front();
    }
  }
  if (packets.empty()) {
    error = "the media file holds no frames";
    return false;
  }
  return true;
}

}  // namespace MXSIM
