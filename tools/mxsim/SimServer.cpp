/*
 * Runs the simulated servers: one IPv4 listening socket per configured server, an accept thread
 * per socket and a worker thread per accepted connection. Start binds every socket and records its
 * endpoint in the shared context before any accept thread starts. AcceptLoop polls in short slices
 * so that it sees the stop flag, joins finished workers and refuses connections over the limit.
 * Each worker's Serve reads frames and passes each body to Dispatch, which logs it and hands it to
 * the first of the listener's roles that serves its "api". Stop sets the flag, joins the accept
 * threads, closes the sockets and then joins every worker.
 */
#include "SimServer.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "LiveRole.h"
#include "PlaybackRole.h"
#include "PlatformRole.h"
#include "SearchRole.h"
#include "SimReply.h"

namespace MXSIM {

namespace {

constexpr int kListenBacklog = 64;
constexpr size_t kLoggedRawBytes = 256;  // unparsable bodies are logged up to this size

// A numeric address is parsed directly; otherwise a name lookup limited to IPv4 is made and its
// first result is used.
bool ResolveIpv4(const std::string& host, in_addr& out) {
  if (inet_pton(AF_INET, host.c_str(), &out) == 1) return true;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || !found) return false;
  out = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr;
  freeaddrinfo(found);
  return true;
}

}  // namespace

// Roles are built once and shared by all listeners; this order decides which role answers when two
// roles serve the same api.
CSimServer::CSimServer(const CSimConfig& config_, CRequestLog& log_)
    : config(config_), log(log_), context(config_, log_) {
  roles.push_back(std::make_unique<CPlatformRole>(context));
  roles.push_back(std::make_unique<CLiveRole>(context));
  roles.push_back(std::make_unique<CSearchRole>(context));
  roles.push_back(std::make_unique<CPlaybackRole>(context));
}

CSimServer::~CSimServer() { Stop(); }

bool CSimServer::Start(std::string& error) {
  for (const SimServerDef& def : config.Servers()) {
    auto listener = std::make_unique<Listener>();
    listener->def = def;
    // Only roles named in the server's definition are attached, kept in the order of `roles`.
    for (const auto& role : roles)
      if (def.roles.count(role->Name())) listener->roles.push_back(role.get());
    const std::string where = "server " + def.name + " (" + def.host + ":" + std::to_string(def.port) + ")";
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(def.port));
    if (!ResolveIpv4(def.host, address.sin_addr)) {
      error = where + ": cannot resolve the host";
      return false;
    }
    // Non-blocking, so accept4 after poll does not hang when the peer has already gone.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
      error = where + ": socket: " + std::strerror(errno);
      return false;
    }
    // On a failure later in this loop, servers bound earlier stay in `listeners` and are closed by
    // Stop.
    listener->fd = fd;
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(fd, kListenBacklog) != 0) {
      error = where + ": " + std::strerror(errno);
      ::close(fd);
      return false;
    }
    // Reads the port the kernel actually bound, so a configured port 0 is recorded as the chosen
    // port, for example 41234.
    socklen_t length = sizeof(address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    listener->port = ntohs(address.sin_port);
    // Roles resolve this server through the advertised host, not the bind host.
    context.SetEndpoint(def.name, def.advertise, listener->port);
    listeners.push_back(std::move(listener));
  }
  // Endpoints are complete before any thread reads them.
  for (auto& listener : listeners) {
    Listener* l = listener.get();
    // The raw pointer stays valid because each Listener lives in its own heap allocation owned by
    // `listeners`.
    l->thread = std::thread([this, l] { AcceptLoop(*l); });
  }
  return true;
}

void CSimServer::Stop() {
  stopping.store(true, std::memory_order_release);
  for (auto& listener : listeners) {
    // Accept threads are joined first so that no new worker can be added while Reap(true) joins
    // them.
    if (listener->thread.joinable()) listener->thread.join();
    if (listener->fd >= 0) {
      ::close(listener->fd);
      listener->fd = -1;
    }
  }
  Reap(true);
}

std::map<std::string, int> CSimServer::Ports() const {
  std::map<std::string, int> ports;
  for (const auto& listener : listeners) ports[listener->def.name] = listener->port;
  return ports;
}

// Finished workers are spliced out under the lock and joined after it is released, so other accept
// threads are not blocked while a thread ends; with `all`, join also waits for running workers.
void CSimServer::Reap(bool all) {
  std::list<Worker> finished;
  {
    std::lock_guard<std::mutex> guard(workersLock);
    for (auto it = workers.begin(); it != workers.end();) {
      if (all || it->done->load(std::memory_order_acquire)) {
        finished.splice(finished.end(), workers, it++);
      } else {
        ++it;
      }
    }
  }
  for (Worker& w : finished) w.thread.join();
}

void CSimServer::AcceptLoop(Listener& listener) {
  while (!stopping.load(std::memory_order_acquire)) {
    Reap(false);
    pollfd pfd{listener.fd, POLLIN, 0};
    // The timeout lets the loop check the stop flag and reap workers at least once per slice, even
    // when no client connects.
    int ready = ::poll(&pfd, 1, CSimConnection::kPollSliceMs);
    if (ready <= 0) continue;
    sockaddr_in peerAddress{};
    socklen_t length = sizeof(peerAddress);
    int fd = ::accept4(listener.fd, reinterpret_cast<sockaddr*>(&peerAddress), &length, SOCK_CLOEXEC);
    if (fd < 0) continue;  // the peer left before we took it, or out of descriptors for now
    char text[INET_ADDRSTRLEN] = "?";
    inet_ntop(AF_INET, &peerAddress.sin_addr, text, sizeof(text));
    std::string peer = std::string(text) + ":" + std::to_string(ntohs(peerAddress.sin_port));
    // The counter is shared by all listeners, so ids are unique across servers; a refused
    // connection still uses up an id.
    int id = nextConnectionId.fetch_add(1, std::memory_order_relaxed);

    // The lock covers both the count check and the push, so maxConnections limits the total across
    // all listeners; with a limit of 2, a third connection open at the same time is closed and
    // logged as "refused".
    std::lock_guard<std::mutex> guard(workersLock);
    if (workers.size() >= static_cast<size_t>(config.maxConnections)) {
      ::close(fd);
      Json::Value entry(Json::objectValue);
      entry["event"] = "refused";
      entry["reason"] = "too many connections";
      entry["listener"] = listener.def.name;
      entry["peer"] = peer;
      log.Write(entry);
      continue;
    }
    Worker worker;
    worker.done = std::make_shared<std::atomic<bool>>(false);
    // The thread keeps its own copy of the flag, which stays valid when the Worker is moved into
    // the list.
    auto done = worker.done;
    try {
      worker.thread = std::thread([this, &listener, fd, id, peer, done] {
        try {
          Serve(listener, fd, id, peer);
        } catch (...) {
          // Out of memory on this connection: it ends, the server goes on.
        }
        // Set only after Serve returns, so Reap joins threads that have already finished their
        // work.
        done->store(true, std::memory_order_release);
      });
    } catch (const std::system_error&) {
      ::close(fd);  // no thread to be had now; the client sees the connection closed
      continue;
    }
    workers.push_back(std::move(worker));
  }
}

void CSimServer::Serve(Listener& listener, int fd, int id, std::string peer) {
  CSimConnection connection(fd, id, std::move(peer), listener.def.name, stopping);
  std::string body;
  for (;;) {
    long announced = 0;
    CSimConnection::Recv r = connection.RecvFrame(body, config.maxFrameBytes, announced);
    // A client that left or a server stop ends the connection silently, with no log entry.
    if (r == CSimConnection::Recv::Closed || r == CSimConnection::Recv::Stopped) return;
    if (r != CSimConnection::Recv::Ok) {
      // The byte stream is out of step (or stuck): answer once, then close.
      std::string reason;
      int code = kFailBadRequest;
      // Timeout, wrong magic and negative length all map to kFailBadRequest; any other failure
      // means the size was over the limit, for example "frame of 5000000 bytes exceeds the limit
      // of 1048576 bytes".
      switch (r) {
        case CSimConnection::Recv::TimedOut: reason = "frame incomplete after 30 s"; break;
        case CSimConnection::Recv::BadMagic: reason = "wrong frame magic"; break;
        case CSimConnection::Recv::BadLength: reason = "negative frame length"; break;
        default:
          code = kFailTooLarge;
          reason = "frame of " + std::to_string(announced) + " bytes exceeds the limit of " +
                   std::to_string(config.maxFrameBytes) + " bytes";
          break;
      }
      Json::Value entry(Json::objectValue);
      entry["event"] = "bad-frame";
      entry["reason"] = reason;
      context.Log(connection, entry);
      // A timed-out frame is only logged; other bad frames get one failure reply with an empty api
      // before the connection closes.
      if (r != CSimConnection::Recv::TimedOut) SendJson(connection, FailureReply("", code, reason));
      return;
    }
    bool keep = false;
    try {
      keep = Dispatch(listener, connection, body);
    } catch (const std::exception& e) {
      Json::Value entry(Json::objectValue);
      entry["event"] = "error";
      entry["reason"] = e.what();
      context.Log(connection, entry);
    }
    if (!keep) return;
  }
}

bool CSimServer::Dispatch(Listener& listener, CSimConnection& connection, const std::string& body) {
  Json::Value parsed;
  // Reading through a const reference keeps operator[] from inserting null members into `parsed`,
  // which is logged below as "request".
  const Json::Value& request = parsed;  // read-only: reading a missing member adds nothing
  Json::Value entry(Json::objectValue);
  entry["event"] = "request";
  // Valid JSON that is not an object, such as 42 or [1], is refused as well; the raw body is
  // logged up to kLoggedRawBytes.
  if (!ParseRequestText(body, parsed) || !request.isObject()) {
    entry["error"] = "not a JSON object";
    entry["raw"] = PrintableText(body, kLoggedRawBytes);
    context.Log(connection, entry);
    return SendJson(connection, FailureReply("", kFailBadRequest, "the request is not a JSON object"));
  }
  std::string api = TextOf(request["api"]);
  entry["api"] = api;
  entry["request"] = request;
  // Every parsed request is logged before it is acted on, so requests that get a failure reply
  // still show in the log.
  context.Log(connection, entry);

  if (api.empty()) return SendJson(connection, FailureReply("", kFailBadRequest, "the request has no \"api\""));
  for (CSimRole* role : listener.roles)
    if (role->Serves(api)) return role->Handle(api, request, connection) == CSimRole::Next::Continue;
  // An api served by a role this port lacks gets kFailWrongServer, so a client can tell a wrong
  // port from an unknown api.
  for (const auto& role : roles)
    if (role->Serves(api))
      return SendJson(connection, FailureReply(api, kFailWrongServer,
                                               std::string("\"") + api + "\" is not served on this port"));
  return SendJson(connection, FailureReply(api, kFailBadRequest, "unknown api: " + api));
}

}  // namespace MXSIM
