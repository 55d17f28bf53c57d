/* c_host: the smallest host of the mx_video SDK. It opens an X11 window, plays a live
 * channel of a platform server into it, and checks what the SDK reports: the stream
 * message with the picture size, decoded pictures through the picture callback, and a
 * picture drawn in the window.
 *   c_host HOST PORT DEVICE CHANNEL_INDEX
 * Exit status 0 when all of that happened within 15 seconds, 1 otherwise. */
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <mx_video.h>

/* Host messages arrive on the library's threads: keep what is needed under a lock and
 * return quickly; the text is only valid during the call. */
static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static int streamCode = 0; /* "code" of the live view's stream message; 0: none yet */
static int streamWidth = 0;
static atomic_int pictures;

static int NumberAfter(const char* text, const char* key) {
  const char* at = strstr(text, key);
  return at ? atoi(at + strlen(key)) : 0;
}

static void OnMessage(const char* text, int length, int user) {
  (void)length;
  (void)user;
  printf("message: %s\n", text);
  if (strstr(text, "\"api\":\"/tbox/video/getrealstream.htm\"") == NULL) return;
  pthread_mutex_lock(&lock);
  streamCode = NumberAfter(text, "\"code\":");
  streamWidth = NumberAfter(text, "\"width\":");
  pthread_mutex_unlock(&lock);
}

/* Decoded pictures (planar YUV 4:2:0), on the decoding thread. */
static void OnPicture(long user, unsigned char* yuv, int size, int zero) {
  (void)user;
  (void)yuv;
  (void)size;
  (void)zero;
  atomic_fetch_add(&pictures, 1);
}

static double Now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec + t.tv_nsec / 1e9;
}

static void Pause(void) {
  struct timespec t = {0, 20 * 1000 * 1000};
  nanosleep(&t, NULL);
}

/* True when the window's centre shows something other than its black background. */
static int WindowShowsPicture(Display* display, Window window) {
  XImage* image = XGetImage(display, window, 160, 120, 1, 1, AllPlanes, ZPixmap);
  if (image == NULL) return 0;
  unsigned long pixel = XGetPixel(image, 0, 0);
  XDestroyImage(image);
  return (pixel & 0xFFFFFF) != 0;
}

int main(int argc, char** argv) {
  if (argc != 5) {
    fprintf(stderr, "usage: c_host HOST PORT DEVICE CHANNEL_INDEX\n");
    return 2;
  }
  XInitThreads();
  Display* display = XOpenDisplay(NULL);
  if (display == NULL) {
    fprintf(stderr, "c_host: no X display\n");
    return 1;
  }
  Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 320, 240, 0, 0, 0);
  XMapWindow(display, window);
  XSync(display, False);

  int session = mx_create(argv[1], atoi(argv[2]), "c_host", "");
  if (session == -1) {
    fprintf(stderr, "c_host: mx_create failed (see the log \"Init\")\n");
    return 1;
  }
  mx_msg_callback(session, OnMessage, 0);
  char request[256];
  snprintf(request, sizeof request,
           "{\"streamCode\":0,\"hostid\":\"%s\",\"channelIndex\":%d,\"hWnd\":%lu,\"playMode\":0}", argv[3],
           atoi(argv[4]), (unsigned long)window);
  int task = mx_rtv_play(session, request);
  if (task == -1 || task == -2) {
    fprintf(stderr, "c_host: mx_rtv_play refused the request (%d)\n", task);
    return 1;
  }

  int code = 0, width = 0, callbackSet = 0, drawn = 0;
  for (double end = Now() + 15; Now() < end && !drawn; Pause()) {
    pthread_mutex_lock(&lock);
    code = streamCode;
    width = streamWidth;
    pthread_mutex_unlock(&lock);
    if (code == -1) break; /* the live view failed: its message says why */
    /* The picture callback can be set once the view runs (after its stream message). */
    if (code == 1 && !callbackSet) callbackSet = mx_rtv_yuvcallback(task, (void*)OnPicture, 0, 0) == 1;
    drawn = atomic_load(&pictures) >= 10 && WindowShowsPicture(display, window);
  }

  mx_rtv_stop(task);
  mx_destory(session);
  XCloseDisplay(display);
  printf("c_host: stream code %d, width %d, %d pictures decoded, window %s\n", code, width,
         atomic_load(&pictures), drawn ? "drawn" : "not drawn");
  return code == 1 && width > 0 && drawn ? 0 : 1;
}
