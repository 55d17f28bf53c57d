#include "SdkSession.h"

#include <QJsonDocument>
#include <QMetaObject>

#include <map>
#include <mutex>

#include <mx_video.h>

namespace {
// Objects that may receive messages, by callback user value. The callback looks its
// object up under the lock and only posts to it, so a destructor that has taken the
// entry out under the same lock can never be reached afterwards.
std::mutex gRegistryLock;
std::map<int, SdkSession*> gRegistry;
int gNextId = 1;
}  // namespace

SdkSession::SdkSession(const QString& host, int port, const QString& key, QObject* parent) : QObject(parent) {
  {
    std::lock_guard<std::mutex> lock(gRegistryLock);
    id_ = gNextId++;
    gRegistry[id_] = this;
  }
  handle_ = mx_create(host.toLocal8Bit().constData(), port, "qt-wall", key.toLocal8Bit().constData());
  if (handle_ != -1) mx_msg_callback(handle_, &SdkSession::OnMessage, id_);
}

SdkSession::~SdkSession() {
  if (handle_ != -1) mx_msg_callback(handle_, nullptr, 0);
  {
    std::lock_guard<std::mutex> lock(gRegistryLock);
    gRegistry.erase(id_);
  }
  if (handle_ != -1) mx_destory(handle_);
}

void SdkSession::OnMessage(const char* text, int length, int user) {
  QString copy = QString::fromLocal8Bit(text, length);
  std::lock_guard<std::mutex> lock(gRegistryLock);
  auto it = gRegistry.find(user);
  if (it == gRegistry.end()) return;
  SdkSession* target = it->second;
  QMetaObject::invokeMethod(target, [target, copy] { target->deliver(copy); }, Qt::QueuedConnection);
}

void SdkSession::deliver(const QString& text) {
  emit message(QJsonDocument::fromJson(text.toUtf8()).object(), text);
}
