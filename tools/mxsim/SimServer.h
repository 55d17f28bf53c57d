// The simulator's servers: one listening socket per configured server, an accept thread
// for each, and one thread per accepted connection that reads request frames and hands
// each to the role that serves its "api" on that socket.
//
// Threads: the caller's (Start, Stop), accept threads, connection threads. Lock:
// `workersLock` guards `workers` only and is never held while a connection is served.
#pragma once

#include <atomic>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "RequestLog.h"
#include "SimConfig.h"
#include "SimRole.h"

namespace MXSIM {

class CSimServer {
 public:
  CSimServer(const CSimConfig& config, CRequestLog& log);
  ~CSimServer();
  CSimServer(const CSimServer&) = delete;
  CSimServer& operator=(const CSimServer&) = delete;

  // Binds every server and starts accepting; false with `error` when a bind fails.
  bool Start(std::string& error);
  // Closes the listening sockets and every connection; returns when all threads ended
  // (within a few hundred ms: every wait re-checks the stop flag each 100 ms).
  void Stop();
  // Server name -> bound port (after Start).
  std::map<std::string, int> Ports() const;

 private:
  struct Listener {
    SimServerDef def;
    int fd = -1;
    int port = 0;
    std::vector<CSimRole*> roles;  // the roles this socket answers
    std::thread thread;
  };
  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;  // set by the thread as its last step
  };

  void AcceptLoop(Listener& listener);
  void Serve(Listener& listener, int fd, int id, std::string peer);
  // Handles one received body; false when the connection is to be closed.
  bool Dispatch(Listener& listener, CSimConnection& connection, const std::string& body);
  // Joins finished connection threads (all of them with `all`).
  void Reap(bool all);

  const CSimConfig& config;
  CRequestLog& log;
  CSimContext context;
  std::vector<std::unique_ptr<CSimRole>> roles;
  std::vector<std::unique_ptr<Listener>> listeners;
  std::atomic<bool> stopping{false};  // release by Stop, acquire by every wait loop
  std::atomic<int> nextConnectionId{1};

  std::mutex workersLock;
  std::list<Worker> workers;  // guarded by workersLock
};

}  // namespace MXSIM
