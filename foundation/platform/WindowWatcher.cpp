#include "foundation/platform/WindowWatcher.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>

namespace HBX2 {

void CWindowState::Wake() {
  std::lock_guard<std::mutex> g(lock_);
  changed_.notify_all();
}

void CWindowState::Set(bool viewable) {
  std::lock_guard<std::mutex> g(lock_);
  if (viewable_.exchange(viewable, std::memory_order_acq_rel) != viewable) changed_.notify_all();
}

CWindowWatcher::CWindowWatcher() : CThread(true), wakeFd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  SetInterval(0);
  if (wakeFd_ < 0) {
    noServer_.store(true, std::memory_order_release);
    return;
  }
  Resume();
}

CWindowWatcher::~CWindowWatcher() {
  // The thread has ended (owners stop it first; a given-up watcher is never deleted).
  if (connection_ != nullptr) xcb_disconnect(connection_);
  if (wakeFd_ >= 0) close(wakeFd_);
}

std::shared_ptr<CWindowState> CWindowWatcher::Watch(uint32_t window) {
  if (window == 0) return nullptr;
  std::lock_guard<std::mutex> g(lock_);
  std::weak_ptr<CWindowState>& known = states_[window];
  std::shared_ptr<CWindowState> state = known.lock();
  if (state) return state;
  state = std::make_shared<CWindowState>();
  known = state;
  if (!NoServer()) {
    new_.push_back(window);
    const uint64_t one = 1;
    (void)!write(wakeFd_, &one, sizeof(one));
  }
  return state;
}

void CWindowWatcher::OnWakeForStop() {
  if (wakeFd_ >= 0) {
    const uint64_t one = 1;
    (void)!write(wakeFd_, &one, sizeof(one));
  }
  // A round trip to a stalled server ends with the socket; xcb_disconnect (the
  // destructor) still owns the descriptor.
  const int fd = socketFd_.load(std::memory_order_acquire);
  if (fd >= 0) shutdown(fd, SHUT_RDWR);
}

bool CWindowWatcher::Connect() {
  connection_ = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(connection_) != 0) return false;
  // Release: OnWakeForStop (a stopping thread) shuts this socket, never an older number.
  socketFd_.store(xcb_get_file_descriptor(connection_), std::memory_order_release);
  return true;
}

void CWindowWatcher::LoseServer() {
  noServer_.store(true, std::memory_order_release);
  for (auto& entry : watched_)
    if (std::shared_ptr<CWindowState> state = entry.second.state.lock()) state->Set(true);
  watched_.clear();
}

void CWindowWatcher::Run() {
  if (connection_ == nullptr && !Connect()) LoseServer();
  for (;;) {
    if (IsStopRequested()) return;
    if (!NoServer()) {
      // Reading the states may queue more events: until none is left.
      std::vector<uint32_t> changed;
      do {
        changed.clear();
        while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
          const uint8_t type = event->response_type & 0x7f;
          // MapNotify, UnmapNotify, ReparentNotify and DestroyNotify all carry the window
          // they are about at the same place.
          if (type == XCB_MAP_NOTIFY || type == XCB_UNMAP_NOTIFY || type == XCB_REPARENT_NOTIFY ||
              type == XCB_DESTROY_NOTIFY)
            Handle(type, reinterpret_cast<xcb_map_notify_event_t*>(event)->window, changed);
          std::free(event);
        }
        Update(changed);
      } while (!changed.empty());
      if (xcb_connection_has_error(connection_) != 0) LoseServer();
    }
    pollfd fds[2] = {{wakeFd_, POLLIN, 0}, {NoServer() ? -1 : socketFd_.load(std::memory_order_relaxed), POLLIN, 0}};
    // Woken by the X server, a new window or a stop; nothing else to wait for.
    if (poll(fds, 2, -1) < 0) continue;
    if ((fds[0].revents & POLLIN) != 0) {
      uint64_t count = 0;
      (void)!read(wakeFd_, &count, sizeof(count));
      TakeNew();
    }
  }
}

void CWindowWatcher::TakeNew() {
  std::vector<std::pair<uint32_t, std::weak_ptr<CWindowState>>> windows;
  {
    std::lock_guard<std::mutex> g(lock_);
    for (uint32_t window : new_) {
      auto known = states_.find(window);
      if (known != states_.end()) windows.emplace_back(window, known->second);
    }
    new_.clear();
    for (auto it = states_.begin(); it != states_.end();) it = it->second.expired() ? states_.erase(it) : std::next(it);
  }
  for (auto it = watched_.begin(); it != watched_.end();) it = it->second.state.expired() ? watched_.erase(it) : std::next(it);
  if (NoServer()) return;
  std::vector<uint32_t> known;
  for (const auto& window : windows) {
    Watched& w = watched_[window.first];
    w = Watched();
    w.state = window.second;
    if (Walk(window.first, w)) known.push_back(window.first);
  }
  Update(known);
}

bool CWindowWatcher::Walk(uint32_t window, Watched& w) {
  // Selected before the state is read: a change after this comes as an event.
  const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
  if (xcb_generic_error_t* error =
          xcb_request_check(connection_, xcb_change_window_attributes_checked(connection_, window, XCB_CW_EVENT_MASK, &mask))) {
    // An id the server does not know: nothing can be learned, the window stays viewable.
    std::free(error);
    w.ancestors.clear();
    return false;
  }
  w.ancestors.clear();
  for (uint32_t at = window;;) {
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(connection_, xcb_query_tree(connection_, at), nullptr);
    if (tree == nullptr) break;
    const uint32_t parent = tree->parent, root = tree->root;
    std::free(tree);
    if (parent == 0 || parent == root) break;
    // Errors of these unchecked requests (the ancestor went meanwhile) arrive as events
    // and are passed over; the window's own state below is what counts.
    xcb_change_window_attributes(connection_, parent, XCB_CW_EVENT_MASK, &mask);
    w.ancestors.push_back(parent);
    at = parent;
  }
  return true;
}

void CWindowWatcher::Update(const std::vector<uint32_t>& windows) {
  // Every request first, then every reply: one round trip for all the windows that a
  // page switch maps at once, however busy the server is drawing.
  std::vector<std::pair<uint32_t, xcb_get_window_attributes_cookie_t>> asked;
  for (uint32_t window : windows) {
    auto it = watched_.find(window);
    if (it == watched_.end()) continue;
    if (it->second.destroyed) {
      if (std::shared_ptr<CWindowState> state = it->second.state.lock()) state->Set(false);
      continue;
    }
    asked.emplace_back(window, xcb_get_window_attributes(connection_, window));
  }
  for (const auto& a : asked) {
    // IsViewable: mapped, and every ancestor mapped. No answer: the window has gone.
    xcb_get_window_attributes_reply_t* attributes = xcb_get_window_attributes_reply(connection_, a.second, nullptr);
    const bool viewable = attributes != nullptr && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
    std::free(attributes);
    auto it = watched_.find(a.first);
    if (it == watched_.end()) continue;
    if (std::shared_ptr<CWindowState> state = it->second.state.lock()) state->Set(viewable);
  }
}

void CWindowWatcher::Handle(uint8_t type, uint32_t window, std::vector<uint32_t>& changed) {
  for (auto& entry : watched_) {
    Watched& w = entry.second;
    const bool self = entry.first == window;
    if (!self && std::find(w.ancestors.begin(), w.ancestors.end(), window) == w.ancestors.end()) continue;
    if (type == XCB_DESTROY_NOTIFY && self) w.destroyed = true;
    // A new parent: its ancestors are walked again.
    if (type == XCB_REPARENT_NOTIFY && !w.destroyed && !Walk(entry.first, w)) continue;
    if (std::find(changed.begin(), changed.end(), entry.first) == changed.end()) changed.push_back(entry.first);
  }
}

}  // namespace HBX2
