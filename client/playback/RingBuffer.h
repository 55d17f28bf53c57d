// CRingBuffer: a bounded queue of copied byte entries between one writer thread (the
// playback receiver) and one reader thread (the playback view). It keeps `slotCount`
// slots, of which at most slotCount - 1 are filled; entries are up to twice the block
// size. A slot holds room for its entry only while the entry is queued (allocated at the
// push, exactly its length, freed at the pop or the reset): the memory follows what is
// queued, not the slots' count times the largest entry.
//
// A marker entry starts a new generation: Reset() drops everything queued by moving the
// read position and pushing a marker, and Pop skips markers and entries of older
// generations (the ffplay packet-queue serial, here inside the queue).
//
// Close() ends every wait at once; later calls answer -1 (Push) or -1 (Pop). All state is
// under one lock; Push, Pop and WaitEntry block only when asked to wait.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace MX {

class CRingBuffer {
 public:
  CRingBuffer(int slotCount, int blockSize);
  virtual ~CRingBuffer();
  CRingBuffer(const CRingBuffer&) = delete;
  CRingBuffer& operator=(const CRingBuffer&) = delete;

  // Makes the slots (empty: no entry room yet) and queues the first marker. 1, or -1 when
  // the sizes are unusable.
  int Init();

  // Copies `length` bytes into the next slot. Returns the new number of queued entries
  // (> 0); 0 when the queue is full and `wait` is false; -1 when closed, not initialised,
  // out of memory, or when the entry is larger than twice the block size (it can never
  // fit).
  int Push(const void* data, int length, bool wait);

  // Copies the oldest entry of the current generation into `out` (room for `capacity`
  // bytes). Returns its length (>= 0); -2 when nothing is queued and `wait` is false; -1
  // when closed. An entry longer than `capacity` is dropped and answered with -3.
  int Pop(uint8_t* out, int capacity, bool wait);

  // Blocks until an entry (or a marker) is queued: 1; 0 when none came within
  // `timeoutMs` (no limit when negative) or none will come (Finish); -1 once closed. The
  // reader waits here without holding its own locks, then pops without waiting.
  int WaitEntry(int timeoutMs = -1);

  // Writer: nothing more will be pushed. The entries queued are still popped; a wait for
  // one ends once the queue is empty.
  void Finish();

  // Drops every queued entry: the next Pop returns the first entry pushed after this.
  void Reset();

  // Ends every wait, now and later: the queue answers -1 from here on.
  void Close();

  int Count();
  int BlockSize() const { return blockSize; }
  // Largest entry that Push accepts (twice the block size), bytes.
  int MaxEntry() const { return 2 * blockSize; }

 private:
  struct RingSlot {
    int length = 0;
    std::unique_ptr<uint8_t[]> bytes;  // `length` bytes while an entry is queued, else none
    int generation = 0;
    bool isMarker = false;
  };

  // Under lock: stores one entry (marker when data is null) in slot writeIndex; false
  // when its room cannot be allocated.
  bool PutLocked(const void* data, int length);
  int Next(int index);

  const int slotCount;
  const int blockSize;

  // -- protected by lock
  std::mutex lock;
  std::condition_variable dataReady;   // signalled by Push, Reset (its marker) and Close
  std::condition_variable spaceReady;  // signalled by Pop, Reset and Close
  std::vector<RingSlot> slots;
  int count = 0;
  int readIndex = 0;
  int writeIndex = 0;
  int generation = 0;
  bool closed = false;
  bool finished = false;
};

}  // namespace MX
