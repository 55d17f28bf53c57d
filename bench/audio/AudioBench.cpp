// Audio decoding per frame on one thread, the player library's decoders next to the
// plain library calls on the same frames:
//   G711A/G711U  CG711*_Decoder::DecodeTo, a 20 ms frame (164 bytes)
//   AAC          CAAC_Decoder::DecodeTo vs NeAACDecDecode, 44.1 kHz stereo ADTS frames
//                (1024 samples, 23 ms) made by ffmpeg
//   AMRNB        CAMR_NB_Decoder::DecodeTo vs Decoder_Interface_Decode, 12.2 kbit/s
//                frames (20 ms) made by the opencore-amr encoder
//   AMRWB        CAMR_WB_Decoder::DecodeTo vs D_IF_decode, 23.85 kbit/s frames (20 ms)
//                with random speech bits (no encoder at hand)
// Time per frame is the benchmark's time per iteration; the counter audio_s is seconds of
// sound decoded per second (the real-time factor).
#include <benchmark/benchmark.h>
#include <neaacdec.h>
#include <opencore-amrnb/interf_dec.h>
#include <opencore-amrnb/interf_enc.h>
#include <opencore-amrwb/dec_if.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "player/VXADecoder.h"
#include "player/audio/AACDecoder.h"
#include "player/audio/AMRDecoder.h"
#include "player/audio/G711Decoder.h"

namespace {

typedef std::vector<uint8_t> Bytes;

// Cuts the ffmpeg output into ADTS frames once, on the first call, and both AAC benchmarks then
// share the static list. An empty list means ffmpeg failed, and both benchmarks skip.
const std::vector<Bytes>& AacFrames() {
  static std::vector<Bytes> frames = [] {
    char pattern[] = "/tmp/vxa_audio_bench_XXXXXX";
    std::string dir = mkdtemp(pattern);
    std::string file = dir + "/stereo.aac";
    // The left channel is a 440 Hz sine and the right channel is noise at amplitude 0.2. They are
    // merged into one 5 s stereo 44.1 kHz AAC stream at 128 kbit/s, written with ADTS framing.
    std::string line = "ffmpeg -nostdin -v error -y -f lavfi -i sine=frequency=440:sample_rate=44100:duration=5 -f lavfi "
                       "-i anoisesrc=sample_rate=44100:duration=5:amplitude=0.2 -filter_complex amerge=inputs=2 "
                       "-c:a aac -b:a 128k -f adts " + file;
    std::vector<Bytes> out;
    if (std::system(line.c_str()) != 0) return out;
    std::ifstream in(file, std::ios::binary);
    Bytes data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t at = 0;
    // Walks the data frame by frame while a whole 7-byte header still fits and the frame's first
    // byte is 0xFF. Any other byte ends the list.
    while (at + 7 <= data.size() && data[at] == 0xFF) {
      // This is the 13-bit ADTS frame_length, which counts the header too. It is made of the low 2
      // bits of byte 3, all of byte 4 and the top 3 bits of byte 5. Example: byte 3 with low bits
      // 0, byte 4 0x2E and byte 5 0x80 give (46 << 3) | 4 = 372 bytes.
      size_t n = static_cast<size_t>(((data[at + 3] & 3) << 11) | (data[at + 4] << 3) | (data[at + 5] >> 5));
      // A length shorter than the header, or one that runs past the end of the data, stops the
      // walk and keeps the frames found so far.
      if (n < 7 || at + n > data.size()) break;
      out.emplace_back(data.begin() + static_cast<long>(at), data.begin() + static_cast<long>(at + n));
      at += n;
    }
    // The frames are now held in memory, so the file and its folder are removed at once.
    std::remove(file.c_str());
    std::remove(dir.c_str());
    return out;
  }();
  return frames;
}

// Encodes 250 frames of 160 samples (20 ms each, 5 s in all) once, at 12.2 kbit/s. The result is
// shared by both AMR-NB benchmarks.
const std::vector<Bytes>& AmrNbFrames() {
  static std::vector<Bytes> frames = [] {
    std::vector<Bytes> out;
    void* enc = Encoder_Interface_init(0);
    short pcm[160];
    uint8_t buf[64];
    for (int f = 0; f < 250; ++f) {
      // A sine plus 0 to 799 of noise from std::rand, so the peak of 8799 stays within short. The
      // noise sequence depends on whether AmrWbFrames, which seeds with 3, has already run.
      for (int i = 0; i < 160; ++i) pcm[i] = static_cast<short>(8000 * std::sin((f * 160 + i) * 0.07) + (std::rand() % 800));
      // n is the number of bytes the encoder wrote into buf, and that many bytes become one frame.
      int n = Encoder_Interface_Encode(enc, MR122, pcm, buf, 0);
      out.emplace_back(buf, buf + n);
    }
    Encoder_Interface_exit(enc);
    return out;
  }();
  return frames;
}

// Random payloads seeded with 3, so each run gets the same 250 frames without a wideband encoder.
const std::vector<Bytes>& AmrWbFrames() {
  static std::vector<Bytes> frames = [] {
    std::vector<Bytes> out;
    std::srand(3);
    for (int f = 0; f < 250; ++f) {
      // One header byte plus 60 payload bytes: 23.85 kbit/s for 20 ms is 477 bits, rounded up to
      // 60 bytes.
      Bytes frame(61);
      frame[0] = 0x44;  // mode 8, quality bit
      for (size_t i = 1; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(std::rand());
      out.push_back(frame);
    }
    return out;
  }();
  return frames;
}

// kIsRate divides the total by the run's elapsed seconds, which gives seconds of sound per second.
// Example: AAC at 1024 / 44100 ≈ 0.0232 s per frame, with 100000 frames in 1 s, gives about 2322.
void RealTime(benchmark::State& state, double frameSeconds) {
  state.counters["audio_s"] =
      benchmark::Counter(frameSeconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// Decodes `frames` in turn, one per iteration, with a decoder made for the benchmark;
// frameSeconds of sound per frame.
void DecodeInTurn(benchmark::State& state, VXA::CAudioBase& decoder, const std::vector<Bytes>& frames,
                  double frameSeconds) {
  // Init runs before the timed loop, so only DecodeTo is measured.
  decoder.Init();
  // kPcmBufferBytes counts bytes, so the buffer holds half that many 16-bit samples.
  std::vector<int16_t> pcm(VXA::kPcmBufferBytes / 2);
  size_t i = 0;
  for (auto _ : state) {
    int bytes = 0, got = 0;
    // The byte and sample-count outputs are not checked, because only the time spent decoding
    // matters here.
    decoder.DecodeTo(frames[i].data(), static_cast<int>(frames[i].size()), pcm.data(), &bytes, &got);
    benchmark::DoNotOptimize(pcm.data());
    // Wraps back to the first frame, so the decoder sees the list as one endless stream.
    if (++i == frames.size()) i = 0;
  }
  RealTime(state, frameSeconds);
}

template <class Decoder>
void G711(benchmark::State& state) {
  Decoder decoder(nullptr);
  decoder.Init();
  Bytes frame(164);
  // A fixed byte pattern (i * 37, wrapping at 256) spreads over many code values. The same frame
  // is decoded on every iteration.
  for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(i * 37);
  std::vector<int16_t> pcm(VXA::kPcmBufferBytes / 2);
  for (auto _ : state) {
    int bytes = 0, got = 0;
    decoder.DecodeTo(frame.data(), 164, pcm.data(), &bytes, &got);
    benchmark::DoNotOptimize(pcm.data());
  }
  RealTime(state, 0.020);
}
BENCHMARK_TEMPLATE(G711, VXA::CG711A_Decoder)->Name("G711A/Decoder");
BENCHMARK_TEMPLATE(G711, VXA::CG711U_Decoder)->Name("G711U/Decoder");

void AacDecoder(benchmark::State& state) {
  const auto& frames = AacFrames();
  if (frames.empty()) return state.SkipWithError("ffmpeg could not make the AAC file");
  VXA::CAAC_Decoder decoder(nullptr);
  DecodeInTurn(state, decoder, frames, 1024.0 / 44100.0);
}
BENCHMARK(AacDecoder)->Name("AAC/Decoder");

void AacPlain(benchmark::State& state) {
  const auto& frames = AacFrames();
  if (frames.empty()) return state.SkipWithError("ffmpeg could not make the AAC file");
  NeAACDecHandle h = NeAACDecOpen();
  unsigned long rate = 0;
  unsigned char channels = 0;
  // The first ADTS frame sets the decoder up. The rate and channel count it reports are not used.
  NeAACDecInit(h, const_cast<uint8_t*>(frames[0].data()), frames[0].size(), &rate, &channels);
  size_t i = 0;
  for (auto _ : state) {
    NeAACDecFrameInfo info;
    void* out = NeAACDecDecode(h, &info, const_cast<uint8_t*>(frames[i].data()), frames[i].size());
    benchmark::DoNotOptimize(out);
    if (++i == frames.size()) i = 0;
  }
  NeAACDecClose(h);
  RealTime(state, 1024.0 / 44100.0);
}
BENCHMARK(AacPlain)->Name("AAC/PlainFAAD2");

// Holds both libraries' init, exit and decode calls in one table shape. The decode calls are cast
// to the shared AmrDecodeFn, so AmrDecoder and AmrPlain can take either table.
const VXA::AmrEntryPoints kNb = {&Decoder_Interface_init, &Decoder_Interface_exit,
                                 reinterpret_cast<VXA::AmrDecodeFn>(&Decoder_Interface_Decode)};
const VXA::AmrEntryPoints kWb = {&D_IF_init, &D_IF_exit, reinterpret_cast<VXA::AmrDecodeFn>(&D_IF_decode)};

template <class Decoder>
void AmrDecoder(benchmark::State& state, const std::vector<Bytes>& frames, VXA::AmrEntryPoints entry) {
  Decoder decoder(nullptr, entry);
  DecodeInTurn(state, decoder, frames, 0.020);
}

void AmrNbDecoder(benchmark::State& state) { AmrDecoder<VXA::CAMR_NB_Decoder>(state, AmrNbFrames(), kNb); }
BENCHMARK(AmrNbDecoder)->Name("AMRNB/Decoder");

// The library's own calls, without the player library in between.
void AmrPlain(benchmark::State& state, const std::vector<Bytes>& frames, const VXA::AmrEntryPoints& entry) {
  void* s = entry.init();
  // 320 samples fit one 20 ms wideband frame at 16 kHz, while a narrowband frame fills 160.
  short pcm[320];
  size_t i = 0;
  for (auto _ : state) {
    entry.decode(s, frames[i].data(), pcm, 0);
    benchmark::DoNotOptimize(pcm);
    if (++i == frames.size()) i = 0;
  }
  entry.exit(s);
  RealTime(state, 0.020);
}

void AmrNbPlain(benchmark::State& state) { AmrPlain(state, AmrNbFrames(), kNb); }
BENCHMARK(AmrNbPlain)->Name("AMRNB/PlainOpencore");

void AmrWbDecoder(benchmark::State& state) { AmrDecoder<VXA::CAMR_WB_Decoder>(state, AmrWbFrames(), kWb); }
BENCHMARK(AmrWbDecoder)->Name("AMRWB/Decoder");

void AmrWbPlain(benchmark::State& state) { AmrPlain(state, AmrWbFrames(), kWb); }
BENCHMARK(AmrWbPlain)->Name("AMRWB/PlainOpencore");

}  // namespace

BENCHMARK_MAIN();
