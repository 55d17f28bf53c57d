/*
 * vxa_player.h: the C interface of the player library VXA_Player.so.
 *
 * The library decodes H.264 and MPEG-4 part 2 video frames and G.711 / AAC / AMR audio
 * frames, draws the pictures into an X11 window, plays the sound through ALSA and
 * captures pictures to bitmap or JPEG files. A host initialises the library once, creates
 * one player per window, pushes compressed frames into it and steers it.
 *
 * Every function may be called from any thread and returns at once with a code. A host
 * must not delete a player (VXAPlayer_DelPlayer) while another of its threads is inside a
 * call on the same handle, and exactly one thread may feed video to a kind 0 player.
 *
 * Return codes shared by the functions:
 *    0  success
 *    1  success with a result (VXAPlayer_GetResolution, VXAPlayer_DecodeFrame)
 *   >1  a player handle (VXAPlayer_AddPlayer, VXAPlayer_AddPlayerEx)
 *   -1  library not initialised; kind 0 input whose codec could not prepare its picture
 *       conversion; no picture yet (VXAPlayer_GetResolution); unknown capture format
 *   -3  kind 1 input: the player has no video codec or data is null; capture: no picture
 *   -4  player creation failed
 *   -5  handle unknown
 *   -6  bitmap capture: the file could not be opened
 *   -7  capture: the picture's pixels could not be made
 *   -8  the player refused the operation (control, clear, open sound)
 *   -9  invalid frame: data null or length 0 or less
 *  -10  queue full: the frame was not taken (the caller may retry)
 *  -11  the drawing device is unusable
 *
 * Frame type codes (argument `type` of the input functions):
 *    2  audio frame, passed whole to the audio decoder chosen by VXAPlayer_OpenSound
 *    3  AMR audio: a run of 32-byte AMR-NB 12.2 kbit/s frames in storage format
 *   any other value: a video frame (one H.264 or MPEG-4 part 2 access unit)
 * Audio frames are dropped (the call still returns 0) while sound is not open.
 *
 * Audio type codes (argument of VXAPlayer_OpenSound):
 *    0  G.711 A-law      1  G.711 mu-law     2  none (sound open, frames not decoded)
 *    3  AAC              4  AMR-NB           5  AMR-WB      other values: as 2
 *
 * Player kinds (VXAPlayer_AddPlayerEx):
 *    0  live: video is decoded and drawn inside the input call
 *    1  playback: frames are queued (10 video frames); the player's thread paces them by
 *       their timestamps and supports speed, pause and single step
 *    2  pipeline player with its own decoding and display threads
 *
 * Configuration: "VXA_Player.ini" beside the library, section [Config]:
 *   EnableLog=1              write the library's logs
 *   DrawType=d3d|ddraw       stored in every new player as its drawing option
 *   DecoderType=dxva2|vaapi  decode H.264 in hardware when possible
 *   SoundDevice=<ALSA PCM>   sound device of every player ("default")
 * libopencore-amrnb.so.0 and libopencore-amrwb.so.0 are loaded from the library's folder,
 * else from the system's library path; without them VXAPlayer_Init fails.
 */
#ifndef VXA_PLAYER_H
#define VXA_PLAYER_H

#if defined(__GNUC__)
#define VXA_PLAYER_API __attribute__((visibility("default")))
#else
#define VXA_PLAYER_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Decoded-picture callback, on the decoding thread: user as given, the picture as planar
 * YUV 4:2:0 (Y, then U, then V, rows packed; NV12 under hardware decoding), its size in
 * bytes (width * height * 3 / 2) and 0. The memory is the library's and is reused for
 * the next picture. */
typedef void (*VXAPlayer_YUVCallBack)(long user, unsigned char* picture, int size, int reserved);

/* Creates the library context: configuration, logs, AMR libraries, player list. 0, or -1
 * when the start-up failed (a later call tries again). 0 when already initialised. */
VXA_PLAYER_API int VXAPlayer_Init(void);

/* Destroys every player and the context. Always 0. */
VXA_PLAYER_API int VXAPlayer_DeInit(void);

/* VXAPlayer_AddPlayerEx with kind 0. */
VXA_PLAYER_API int VXAPlayer_AddPlayer(int width, int height, int window, int codec, int option);

/* Creates a player. width, height: initial picture size in pixels (0: unknown; the first
 * decoded picture's size replaces them). window: X11 window id, 0 for no drawing. codec:
 * 0 H.264, other values MPEG-4 part 2. option: drawing option (stored; the configuration's
 * DrawType replaces it). kind: 0, 1 or 2 (above). The handle, or -4. */
VXA_PLAYER_API int VXAPlayer_AddPlayerEx(int width, int height, int window, int codec, int option, int kind);

/* One compressed frame of `length` bytes with its frame type code, timestamp 0.
 * Kind 0: 0 (decoded, or audio queued or dropped), -1, -9, -10 (audio ring full), -11.
 * Kind 1: 0 queued, -3, -9, -10 (queue full). -5 for an unknown handle. */
VXA_PLAYER_API int VXAPlayer_InputFrame(int handle, const unsigned char* data, int length, int type);

/* As VXAPlayer_InputFrame with a presentation timestamp in milliseconds (kind 1 paces by
 * the differences). -9 for a length of 0 or less, whatever the handle. */
VXA_PLAYER_API int VXAPlayer_InputFrameEx(int handle, const unsigned char* data, int length, int type,
                                          unsigned int timestamp);

/* As VXAPlayer_InputFrameEx with a 64-bit timestamp given as its low and high halves. */
VXA_PLAYER_API int VXAPlayer_InputFrame_t64(int handle, const unsigned char* data, int length, int type,
                                            unsigned int timestamp_low, unsigned int timestamp_high);

/* Decodes one video frame without drawing. On 1, *picture_length receives width * height
 * * 3 / 2 and that many bytes of planar YUV 4:2:0 are copied to `picture`, which the
 * caller sizes (nothing is copied while the player has no picture yet). 0 when the
 * frame could not be decoded (or the picture size is not known yet); 1 otherwise.
 * `reserved` is ignored. */
VXA_PLAYER_API int VXAPlayer_DecodeFrame(int handle, const unsigned char* data, int length, int reserved,
                                         unsigned char* picture, int* picture_length);

/* Kind 1 commands: 0, 1 normal play (sound back on); 2 pause; 3 draw one more picture,
 * then pause; speeds relative to normal play: 4 x2, 5 x4 (1 picture in 6 drawn), 6 x1/2,
 * 7 x1/4, 8 x8 (1 in 10 drawn), 10 x1/8, 11 x1/16; 9 sound off. Every command but 0, 1
 * and 11 mutes the sound. Gaps between pictures above 100 ms (after scaling) are not
 * waited for. Kind 0 accepts every command and ignores it. 0, or -8 when refused. */
VXA_PLAYER_API int VXAPlayer_ControlEx(int handle, int command);

/* Video bytes queued and not yet taken by a kind 1 player (0 for kind 0). */
VXA_PLAYER_API int VXAPlayer_GetCacheCountEx(int handle);

/* Discards every queued video and audio frame; a paused kind 1 player plays again. 0 or -8. */
VXA_PLAYER_API int VXAPlayer_ClearBufferEx(int handle);

/* Kind 0, on the thread that inputs its frames: the pictures the decoder holds back for
 * reordering (a stream with B-frames) come out at once, each to the YUV callback, and the
 * last is drawn, as at the end of a stream; the next video frame must be a key frame.
 * For a live view that leaves out frames up to the next key frame. The number of
 * pictures put out (0 for other kinds). */
VXA_PLAYER_API int VXAPlayer_DrainBufferEx(int handle);

/* Draws the last picture again. 0. */
VXA_PLAYER_API int VXAPlayer_Refresh(int handle);

/* On-screen text line `index` (0..3; other indexes are ignored): text (copied; empty hides
 * the line), position x, y in pixels from the picture's top-left corner, colour 0xAARRGGBB
 * (-1 keeps the previous colour). 0. */
VXA_PLAYER_API int VXAPlayer_SetOSD(int handle, int index, const char* text, int x, int y, int color);

/* Writes the current picture to `path`: format 0 a bitmap file (result: its size in
 * bytes, -6, -7), format 1 a JPEG file at quality 100 (result: the JPEG size in bytes, 0
 * when nothing was encoded, -7). -3 without a picture, -1 for another format. */
VXA_PLAYER_API int VXAPlayer_Capture(int handle, const char* path, int format);

/* Switches sound on with an audio type code (above). 0, or -8. */
VXA_PLAYER_API int VXAPlayer_OpenSound(int handle, int audio_type);

/* Switches sound off. 0. */
VXA_PLAYER_API int VXAPlayer_CloseSound(int handle);

/* The picture size, once the first picture was decoded: 1 with *width and *height set;
 * -1 before (the outputs are left untouched). */
VXA_PLAYER_API int VXAPlayer_GetResolution(int handle, int* width, int* height);

/* Stops and destroys a player. 0, also for an unknown handle. */
VXA_PLAYER_API int VXAPlayer_DelPlayer(int handle);

/* Sets (or with a null callback clears) the decoded-picture callback of the player's
 * H.264 codec. `reserved` is ignored. 0. The callback's picture is read-only and valid
 * only during the call. */
VXA_PLAYER_API int VXAPlayer_SetYUVCallBack(int handle, VXAPlayer_YUVCallBack callback, int reserved, long user);

#ifdef __cplusplus
}
#endif

#endif /* VXA_PLAYER_H */
