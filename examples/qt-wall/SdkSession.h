// SdkSession: one session of the SDK with its message callback, for a Qt program.
//
// The SDK calls the message callback on its own threads. This class copies each text and
// posts it to the thread that owns the object (the GUI thread), where it comes out as the
// signal message(). A message that is still queued when the object is deleted is dropped
// with it, and the callback never touches a deleted object.
//
// Each view of the wall opens a session of its own (same server, its own key), so that
// a view's messages (its start, its stream's state) reach that view alone.
#pragma once

#include <QJsonObject>
#include <QObject>
#include <QString>

class SdkSession : public QObject {
  Q_OBJECT

 public:
  // Opens (or joins) the session keyed by host, "qt-wall" and `key`.
  SdkSession(const QString& host, int port, const QString& key, QObject* parent = nullptr);
  // Switches the callback off, then closes the session (its tasks end with it).
  ~SdkSession() override;

  // The session handle, or -1 when mx_create failed (see the log "Init").
  int handle() const { return handle_; }
  bool isOpen() const { return handle_ != -1; }

 signals:
  // On the GUI thread. `json` is the parsed text (empty when the text is not JSON).
  void message(const QJsonObject& json, const QString& text);

 private:
  static void OnMessage(const char* text, int length, int user);
  void deliver(const QString& text);

  int handle_ = -1;
  int id_ = 0;  // the callback's user value: a key of the live-object registry
};
