/* An ALSA playback PCM for the sound tests: a device whose buffer holds at most
 * VXA_SMALL_BUFFER_BYTES, that plays what it is given at its rate once started and
 * discards it. Loaded by ALSA as the PCM type "vxasmall" (see SoundFixture.h). */
#include <alsa/asoundlib.h>
#include <alsa/pcm_external.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

/* Provides an ALSA ioplug playback device that accepts interleaved S16_LE writes, throws the
   samples away, and reports playback progress from the monotonic clock at the negotiated rate.
   Start records the clock time and the frames already played. Pointer adds the frames elapsed
   since then, caps them at what the application has written, and wraps them into the ring. Prepare
   realigns both counters with the application pointer, so a restart begins with nothing pending.
   The hardware constraints keep the granted buffer at or below VXA_SMALL_BUFFER_BYTES. */
#define VXA_SMALL_BUFFER_BYTES 8192

typedef struct {
  snd_pcm_ioplug_t io;
  int fds[2]; /* a pipe never written: poll waits out its time-out */
  struct timespec startedAt;
  int running;
  snd_pcm_uframes_t playedBefore; /* frames played before the last start */
  snd_pcm_uframes_t played;
} small_pcm_t;

static snd_pcm_uframes_t ElapsedFrames(const small_pcm_t* s) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  /* The nanosecond difference may be negative, but adding it to the second difference still gives
     the right total; at 16000 Hz, 0.25 s gives 4000 frames. */
  const double seconds = (double)(now.tv_sec - s->startedAt.tv_sec) + (double)(now.tv_nsec - s->startedAt.tv_nsec) / 1e9;
  return (snd_pcm_uframes_t)(seconds * s->io.rate);
}

static int SmallStart(snd_pcm_ioplug_t* io) {
  small_pcm_t* s = io->private_data;
  clock_gettime(CLOCK_MONOTONIC, &s->startedAt);
  /* Elapsed time counts from this start, so frames played before a stop are kept in playedBefore
     and not counted twice. */
  s->playedBefore = s->played;
  s->running = 1;
  return 0;
}

static int SmallStop(snd_pcm_ioplug_t* io) {
  small_pcm_t* s = io->private_data;
  s->running = 0;
  return 0;
}

/* Played frames by the clock, never past what was written. */
static snd_pcm_sframes_t SmallPointer(snd_pcm_ioplug_t* io) {
  small_pcm_t* s = io->private_data;
  if (s->running) {
    snd_pcm_uframes_t played = s->playedBefore + ElapsedFrames(s);
    /* The device never claims to have played frames that were not written, so a dry queue stalls
       the pointer instead of running past the data. */
    if (played > io->appl_ptr) played = io->appl_ptr;
    /* The played count only grows. */
    if (played > s->played) s->played = played;
  }
  /* Ioplug expects a position inside the ring; with 5000 frames played and a 2048-frame buffer
     this returns 904. */
  return (snd_pcm_sframes_t)(s->played % io->buffer_size);
}

static snd_pcm_sframes_t SmallTransfer(snd_pcm_ioplug_t* io, const snd_pcm_channel_area_t* areas,
                                       snd_pcm_uframes_t offset, snd_pcm_uframes_t size) {
  (void)io;
  (void)areas;
  (void)offset;
  /* Reporting every frame as taken lets each write complete at once. */
  return (snd_pcm_sframes_t)size;
}

static int SmallPrepare(snd_pcm_ioplug_t* io) {
  small_pcm_t* s = io->private_data;
  s->running = 0;
  /* Frames written before prepare count as already played, so none are pending afterwards. */
  s->played = io->appl_ptr;
  s->playedBefore = s->played;
  return 0;
}

static int SmallClose(snd_pcm_ioplug_t* io) {
  small_pcm_t* s = io->private_data;
  close(s->fds[0]);
  close(s->fds[1]);
  free(s);
  return 0;
}

static const snd_pcm_ioplug_callback_t kCallbacks = {
    .start = SmallStart,
    .stop = SmallStop,
    .pointer = SmallPointer,
    .transfer = SmallTransfer,
    .prepare = SmallPrepare,
    .close = SmallClose,
};

SND_PCM_PLUGIN_DEFINE_FUNC(vxasmall) {
  (void)root;
  (void)conf;
  if (stream != SND_PCM_STREAM_PLAYBACK) return -EINVAL;
  small_pcm_t* s = calloc(1, sizeof *s);
  if (s == NULL) return -ENOMEM;
  if (pipe(s->fds) < 0) {
    free(s);
    return -errno;
  }
  s->io.version = SND_PCM_IOPLUG_VERSION;
  s->io.name = "vxa small buffer";
  s->io.callback = &kCallbacks;
  s->io.private_data = s;
  s->io.poll_fd = s->fds[0];
  s->io.poll_events = POLLIN;
  int err = snd_pcm_ioplug_create(&s->io, name, stream, mode);
  if (err < 0) {
    close(s->fds[0]);
    close(s->fds[1]);
    free(s);
    return err;
  }
  const unsigned int access[] = {SND_PCM_ACCESS_RW_INTERLEAVED};
  const unsigned int formats[] = {SND_PCM_FORMAT_S16_LE};
  /* With six 16-bit channels a frame is 12 bytes, so the 8192-byte cap allows at most 682 frames.
     Periods are at most half the buffer, and there are 2 to 8 of them. */
  if ((err = snd_pcm_ioplug_set_param_list(&s->io, SND_PCM_IOPLUG_HW_ACCESS, 1, access)) < 0 ||
      (err = snd_pcm_ioplug_set_param_list(&s->io, SND_PCM_IOPLUG_HW_FORMAT, 1, formats)) < 0 ||
      (err = snd_pcm_ioplug_set_param_minmax(&s->io, SND_PCM_IOPLUG_HW_CHANNELS, 1, 8)) < 0 ||
      (err = snd_pcm_ioplug_set_param_minmax(&s->io, SND_PCM_IOPLUG_HW_RATE, 8000, 48000)) < 0 ||
      (err = snd_pcm_ioplug_set_param_minmax(&s->io, SND_PCM_IOPLUG_HW_BUFFER_BYTES, 1024, VXA_SMALL_BUFFER_BYTES)) < 0 ||
      (err = snd_pcm_ioplug_set_param_minmax(&s->io, SND_PCM_IOPLUG_HW_PERIOD_BYTES, 256, VXA_SMALL_BUFFER_BYTES / 2)) < 0 ||
      (err = snd_pcm_ioplug_set_param_minmax(&s->io, SND_PCM_IOPLUG_HW_PERIODS, 2, 8)) < 0) {
    snd_pcm_ioplug_delete(&s->io);
    return err;
  }
  *pcmp = s->io.pcm;
  return 0;
}

SND_PCM_PLUGIN_SYMBOL(vxasmall);
