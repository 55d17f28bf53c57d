/*
 * mx_video.h: the C interface of the video client library libmx_video.so.
 *
 * A host program opens a session with a platform server (mx_create), registers a
 * message callback on it (mx_msg_callback), and starts tasks on it: live view
 * (mx_rtv_play), playback of a recording (mx_vod_play), record search (mx_file_search)
 * and device search (mx_device_search). Every call returns at once; the work runs on the
 * library's own threads, and results reach the host through the session's callback and
 * through the pictures drawn into the host's X11 windows.
 *
 * The library loads its player library at run time from VXA_Player/VXA_Player.so in the
 * folder that holds libmx_video.so.
 *
 * Handles
 *   Session and task handles are positive ints taken from tables inside the library.
 *   They are never 0, -1, -2 or -4 and never reused within a process. Every call
 *   validates its handle by looking it up; an unknown or stale handle is answered with
 *   the code given below and is never used.
 *
 * Return codes shared by all calls
 *    1         success
 *    a handle  mx_create and the four task-starting calls return a session or task handle
 *    0         live-view calls: the task handle is unknown; mx_setpath: null or empty path
 *   -1         there is no client instance (mx_create was never called or its creation
 *              failed)
 *   -2         unknown session handle; the task refused its request text (also a null
 *              request text); playback calls: unknown task handle; view not found
 *   -4         the view refused the operation; mx_setpath: not an existing folder
 *
 * No call lets an error escape to the host: an unexpected internal failure (such as
 * running out of memory) is answered with the failure code noted at each call.
 *
 * Threads
 *   Calls may be made from any host thread, but mx_create must have returned before other
 *   calls are made. The message callback runs on library threads (task workers and
 *   views), never on the thread that made a call; it must be thread-safe and must not
 *   keep the text after it returns. Callbacks run under no lock of the library: they may
 *   call any export, also on their own view (stopping it included). Unloading the library ends the client instance: no call
 *   may be in progress then. Unloading takes at most a few seconds: requests that wait for
 *   a server are cut short.
 *
 * Texts
 *   Strings are zero-terminated 8-bit texts in the locale's character set. Request texts
 *   are JSON objects (keys per call below).
 */
#ifndef MX_VIDEO_H
#define MX_VIDEO_H

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define MX_API __attribute__((visibility("default")))
#else
#define MX_API
#endif

/* Room a caller gives to the snapshot calls for the path of the written picture, bytes
 * with the terminator. */
#define MX_SNAPSHOT_PATH_SIZE 260

/*
 * The host's message callback.
 *   text    compact JSON text, zero-terminated; valid only during the call
 *   length  byte length of text without the terminator
 *   user    the value registered with mx_msg_callback
 */
typedef void (*MX_MessageCallback)(const char* text, int length, int user);

/*
 * Opens (or finds) the session for a platform server.
 *   serverIp    platform server address (dotted address or host name); not null
 *   serverPort  platform server TCP port
 *   keyA, keyB  texts that only take part in the session key; not null
 * The first call creates the process-wide client instance and loads the player library.
 * A session is keyed by serverIp, keyA and keyB: a second call with the same three texts
 * returns the same handle, whatever its port (the first port stays in use).
 * Returns the session handle, or -1 when the instance could not be created (player
 * library missing or not loadable: see the log "Init") or an argument is null.
 */
MX_API int mx_create(const char* serverIp, int serverPort, const char* keyA, const char* keyB);

/*
 * Closes a session: stops and removes its live and playback views and streams and its
 * tasks, then the session. Its session and task handles become invalid at once. A task
 * whose request is running at that moment has its server connection closed and is
 * released when its request ends; no message of the closed session reaches the host
 * afterwards. Waits for the session's live views to end, all together, for at most about
 * 5 s (a view stuck in a host callback is left to end on its own); does not wait for
 * running requests, and other sessions' calls never wait for it.
 * Returns 1 (also for an unknown handle), -1 without instance.
 */
MX_API int mx_destory(int session);

/*
 * Starts a device search. request: {"data":[{"productId":"..."}, ...]}; a text that is not
 * JSON is accepted and searches nothing. Each reached server's answer arrives through the
 * callback, in product order.
 * Returns the task handle; -1 without instance; -2 unknown session or null request
 * (also on an internal failure).
 */
MX_API int mx_device_search(int session, const char* request);

/*
 * Starts a record search. request keys: "taskId" (text), "hostId" (text), "channelId"
 * (text), "channelIndex" (number), "fileLocation" (number), "startTime", "endTime"
 * (texts, passed on unchanged). The media server's answer arrives through the callback.
 * Returns the task handle; -1 without instance; -2 unknown session, null request, text
 * that is not a JSON object, or an array/object where a number or text is expected
 * (also on an internal failure).
 */
MX_API int mx_file_search(int session, const char* request);

/*
 * Registers the session's message callback (replacing an earlier one; null switches
 * messages off) and the user value passed back with every message.
 * Returns 1; -1 without instance; -2 unknown session (also on an internal failure).
 */
MX_API int mx_msg_callback(int session, MX_MessageCallback callback, int user);

/*
 * Live-view calls on a task handle from mx_rtv_play. Each returns 0 when the handle is
 * not a task. mx_rtv_openaudio / mx_rtv_closeauddio / mx_rtv_ptzControl / mx_rtv_snaphost
 * return -2 when the task has no running live view, -4 when the view refused, else 1
 * (-4 also on an internal failure). -1 without instance.
 */
MX_API int mx_rtv_closeauddio(int task);
MX_API int mx_rtv_openaudio(int task);

/* Accepted for compatibility; changes nothing. Returns 1, or -1 without instance. */
MX_API int mx_rtv_pause(int task);

/*
 * Starts live view of a device channel. request keys:
 *   "streamCode"    number: stream selector
 *   "channelId"     text: channel on the platform (used when "playMode" is 1)
 *   "hostid"        text: device on the platform (used otherwise)
 *   "channelIndex"  number: channel number on the device
 *   "hWnd"          number, or text read as an unsigned number (a 0x prefix means
 *                   hexadecimal: "0x1A2B" is 6699): X11 window id to draw in
 *   "playMode"      number: 1 asks by channel, any other value by device
 *   "taskId"        text, optional: repeated in the view's messages ("" without)
 * Numbers may also be given as texts (read as decimal), true/false as 1/0; missing keys
 * or null read as 0 or an empty text.
 * Returns the task handle; -1 without instance; -2 unknown session, null request, text
 * that is not a JSON object, an array/object or an out-of-range number as a value
 * (also on an internal failure).
 * The first message is the platform server's reply with params.data[0] "taskId" (and
 * "channelIndex" when asked by device), as compact JSON with the members of every object
 * sorted by name and a newline at the end; then api "/tbox/video/getrealstream.htm" with
 * the picture's "width" and "height" (params "code" 1) or the failure (code -1, "msg").
 *
 * Stream state: while the view plays, api "/tbox/video/streamstate.htm", params "code" 1,
 * params.data[0] "taskId", "state" and "silentMs" (ms since the last frame; for
 * "resumed", how long none came):
 *   "stalled"       no frame for 3 s (seen within a second more), once per silence
 *   "reconnecting"  the stream's connection was lost and is being made again, once per
 *                   loss, sent as the reconnection starts
 *   "resumed"       frames flow again after either
 * Every view sends its own, also views of one channel. A host that does not know the api
 * ignores it; the other messages are unchanged.
 *
 * While the window is not viewable (unmapped, or one of its ancestors unmapped, as the
 * widgets of a hidden tab are) the view decodes, draws and plays nothing, and its
 * picture callback (mx_rtv_yuvcallback) gets nothing; the stream keeps being received.
 * When the window is viewable again the view starts at the stream's last key frame and
 * is live again within about a second. A view with "hWnd" 0 (decoded pictures only) is
 * never hidden.
 */
MX_API int mx_rtv_play(int session, const char* request);

/*
 * Pan-tilt-zoom command to the camera of the task's live view.
 *   command  camera command code; stop: 1 ends a continuous move; step: speed/step
 * Returns at once: 1 when the command was queued for the view (commands go to the media
 * server in order, each on a connection of its own; the outcome is logged under
 * "RTVPlay"), -4 when the view is stopping. mx_rtv_stop ends a command still waiting for
 * its server.
 */
MX_API int mx_rtv_ptzControl(int task, int command, int stop, int step);

/* Accepted for compatibility; changes nothing. Returns 1, or -1 without instance. */
MX_API int mx_rtv_resume(int task);

/*
 * Writes a snapshot (JPEG) of the task's live view into the session's capture folder.
 * The file is named by the local time, "yyyymmddhhmmss.jpg"; a name already taken (two
 * snapshots in one second) gets "-1", "-2", ... before ".jpg". 1 means a complete,
 * non-empty file is at the returned path.
 * fileName: null, or room for MX_SNAPSHOT_PATH_SIZE bytes that receives the full path of
 * the written picture. A path that would not fit is not copied and the result is -4.
 */
MX_API int mx_rtv_snaphost(int task, char* fileName);

/*
 * Stops the task's live view (its window is cleared). Returns 1 (also when the view had
 * already gone), 0 when the handle is not a task (also on an internal failure), -1
 * without instance.
 */
MX_API int mx_rtv_stop(int task);

/*
 * Registers a callback for the decoded pictures of the task's live view.
 *   callback  void (*)(long user, unsigned char* yuv420p, int size, int zero), or null:
 *             called on the decoding thread for every decoded picture with `user`, the
 *             planar YUV 4:2:0 picture and its size in bytes. The picture is read-only
 *             and valid only during the call: it may be the decoder's own picture, which
 *             later pictures are decoded from. Nothing comes while the view's window is
 *             not viewable (see mx_rtv_play); with "hWnd" 0 pictures always come
 *   reserved  ignored
 * Returns 1; 0 when the handle is not a task or the task has no running view; -4 when
 * the view refused (also on an internal failure); -1 without instance.
 */
MX_API int mx_rtv_yuvcallback(int task, void* callback, int reserved, int user);

/*
 * Sets the session's capture folder for snapshots.
 * Returns 1; 0 for a null or empty path; -2 unknown session; -4 when path is not an
 * existing folder or is not 2 to 259 characters long (also on an internal failure);
 * -1 without instance.
 */
MX_API int mx_setpath(int session, const char* path);

/*
 * Playback calls on a task handle from mx_vod_play: -2 when the handle is not a task or
 * the task has no playback view (yet, or any more), -4 when the view refused (also on
 * an internal failure), 1 on success, -1 without instance. Until the recording plays
 * (and after it could not be had) the calls are accepted with 1 and change nothing.
 *
 * mx_vod_openaudio and mx_vod_closeauddio switch the recording's sound on and off (it
 * starts on when its codec is G.711 A-law or mu-law, AAC or AMR-NB).
 */
MX_API int mx_vod_closeauddio(int task);
MX_API int mx_vod_openaudio(int task);
/* Pauses: the picture stands, the media server is told (its sending pauses) and the
 * library stops reading the recording. */
MX_API int mx_vod_pause(int task);

/*
 * Starts playback of one recording (as the record search lists them) in the window.
 * request keys: "taskId" (text, repeated in the messages), "channelId" (text), "hostId"
 * (text), "channelIndex" (number), "hWnd" (number or text as for mx_rtv_play), "data"
 * (array; its first element is the recording to play: "fileName", "fileSize",
 * "fileIndex", "fileUrl", "startTime", "endTime", "fileLocation", "sessionId" are sent
 * to the media server; an empty array is accepted).
 * Returns the task handle; -1 without instance; -2 unknown session, null request, text
 * that is not a JSON object, "data" not an array, or an array/object where a number or
 * text is expected (also on an internal failure).
 *
 * Messages on the session's callback:
 *   {"version":0,"kind":0,"sessionId":"0","api":"/tbox/video/vodplayposition.htm",
 *    "taskId":"...","fPosition":P}   the playback position P (0..1000, thousandths of
 *                                     the recording) each time the pictures' position
 *                                     changes; never for sound frames
 *   api "/tbox/video/getrealstream.htm" with params "code" -1, "msg" (the media
 *   server's text, or "获取流媒体信息失败") and params.data[0] "taskId": the recording
 *   could not be had. The same with msg "创建回放播放句柄失败": no player could be
 *   made for the window; the view then ends (its calls answer -2). The same with msg
 *   "回放定位失败": a reposition that the media server could not be told of; playback
 *   goes on where it was. Nothing is sent when playback starts.
 *   api "/tbox/video/streamstate.htm" as for mx_rtv_play, with "state" "stalled" (no
 *   frame for 3 s while playing; a pause does not count), "resumed", or "ended" (the
 *   media server closed the recording or its position reached 1000, and all that came
 *   was played; once).
 * The pictures are paced by the recording's time stamps, whatever speed the media
 * server sends at.
 */
MX_API int mx_vod_play(int session, const char* request);

/* Resumes after mx_vod_pause (the media server is told). */
MX_API int mx_vod_resume(int task);

/* Moves to `position` (thousandths of the recording): the pictures queued for the old
 * position are dropped and the media server continues from the new one. Returns at once:
 * the media server is told on the view's own thread, after the controls called before
 * this one; when it cannot be, a failure message follows (see mx_vod_play). */
MX_API int mx_vod_setposition(int task, int position);

/* speed: a playback control code: 3 pauses (as mx_vod_pause), 4 resumes, 7 is normal
 * play, 12 is a reposition to 0; 5, 6, 8 and other codes are accepted and change
 * nothing. */
MX_API int mx_vod_setspeed(int task, int speed);

/*
 * Snapshot (JPEG) of the task's playback view, always written below the user's data
 * folder ($XDG_DATA_HOME, else ~/.local/share) in Ferrow/Capture/, named by the local
 * date and time (YYYYMMDDhhmmss.jpg); the session's capture folder does not apply.
 * fileName as for mx_rtv_snaphost. -4 when no picture could be written.
 */
MX_API int mx_vod_snaphost(int task, char* fileName);

/* Stops the task's playback view: returns at once; the view and its connection are
 * removed in the background and the window is cleared. Returns 1, -2 when the handle is
 * not a task (also on an internal failure), -1 without instance. */
MX_API int mx_vod_stop(int task);

#ifdef __cplusplus
}
#endif

#endif /* MX_VIDEO_H */
