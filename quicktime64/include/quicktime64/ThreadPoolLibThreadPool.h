// A blocking FIFO of message pointers and a pool of up to 32 worker threads
// that all run one procedure of the pool's owner. The pool interprets one
// message only: at destruction it posts one quit message per thread and joins
// the threads, so a worker must return when it pops a quit message.
#pragma once

#include <pthread.h>
#include <semaphore.h>

#include <cstdint>
#include <deque>

#define THREAD_POOL_MAX_THREADS 32

class ThreadPoolLibThreadMessage {
 public:
  enum : uint32_t { kQuitMessage = 2, kProcessMessage = 3 };

  explicit ThreadPoolLibThreadMessage(uint32_t messageType = kProcessMessage) : type(messageType) {}
  virtual ~ThreadPoolLibThreadMessage() = default;

  uint32_t type;
};

// The worker calls Process for type 3; the poster keeps ownership.
class ThreadPoolLibProcessMessage : public ThreadPoolLibThreadMessage {
 public:
  ThreadPoolLibProcessMessage() : ThreadPoolLibThreadMessage(kProcessMessage) {}
  virtual void Process() = 0;
};

// Messages are held, never owned: whatever is still queued at destruction is
// left to its owner.
class ThreadPoolLibMessageQueue {
 public:
  ThreadPoolLibMessageQueue();
  ThreadPoolLibMessageQueue(const ThreadPoolLibMessageQueue&) = delete;
  ThreadPoolLibMessageQueue& operator=(const ThreadPoolLibMessageQueue&) = delete;
  virtual ~ThreadPoolLibMessageQueue();

  // Appends at the tail; never blocks beyond the lock; 0.
  virtual uint32_t Push(ThreadPoolLibThreadMessage* message);
  // Blocks until a message is queued, then takes the head; 0.
  virtual uint32_t Pop(ThreadPoolLibThreadMessage** message);

 protected:
  // Takes the head without waiting; false when the queue is empty.
  bool TryPop(ThreadPoolLibThreadMessage** message);

 private:
  std::deque<ThreadPoolLibThreadMessage*> queue;
  pthread_mutex_t mutex;
  sem_t available;
};

using ThreadPoolLibErrorCode = uint32_t;

class ThreadPoolLibThreadPool : public ThreadPoolLibMessageQueue {
 public:
  using WorkerThreadProc = void* (*)(void*);

  // A count above 32 becomes 32; below 1 is a programming error that ends
  // the process.
  explicit ThreadPoolLibThreadPool(int32_t threadCount);
  // Posts one quit message per configured thread and joins every started one.
  ~ThreadPoolLibThreadPool() override;

  // Runs proc(argument) on every configured thread; 0 also when a thread
  // failed to start (only its started flag shows it).
  ThreadPoolLibErrorCode StartWorkerThreads(WorkerThreadProc proc, void* argument);

  int32_t threadCount() const { return m_threadCount; }
  int32_t startedCount() const;

 private:
  void checkThreadCount() const;

  struct Slot {
    pthread_t id;
    bool started;
  };
  Slot threads[THREAD_POOL_MAX_THREADS];
  int32_t m_threadCount;
  pthread_mutex_t poolMutex;
};
