/*
 * Pairs a first-in, first-out queue of message pointers with a capped set of pthreads. A push
 * stores the pointer and raises a semaphore; a pop takes one count from it before locking the
 * mutex to remove the head. Started threads share one procedure and argument, and destruction
 * posts quit messages and joins them, so that procedure must return once it takes a quit.
 */
#include "quicktime64/ThreadPoolLibThreadPool.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

ThreadPoolLibMessageQueue::ThreadPoolLibMessageQueue() {
  pthread_mutex_init(&mutex, nullptr);
  sem_init(&available, 0, 0);
}

ThreadPoolLibMessageQueue::~ThreadPoolLibMessageQueue() {
  sem_destroy(&available);
  pthread_mutex_destroy(&mutex);
}

uint32_t ThreadPoolLibMessageQueue::Push(ThreadPoolLibThreadMessage* message) {
  pthread_mutex_lock(&mutex);
  queue.push_back(message);
  // Posted only after the message is stored, so a count taken from the semaphore guarantees an
  // entry to remove.
  sem_post(&available);
  pthread_mutex_unlock(&mutex);
  return 0;
}

bool ThreadPoolLibMessageQueue::TryPop(ThreadPoolLibThreadMessage** message) {
  // Returns at once when no count is available, leaving *message untouched.
  if (sem_trywait(&available) != 0)
    return false;
  pthread_mutex_lock(&mutex);
  *message = queue.front();
  queue.pop_front();
  pthread_mutex_unlock(&mutex);
  return true;
}

uint32_t ThreadPoolLibMessageQueue::Pop(ThreadPoolLibThreadMessage** message) {
  // A wait interrupted by a signal is resumed: the queue is never read empty.
  while (sem_wait(&available) != 0 && errno == EINTR) {
  }
  pthread_mutex_lock(&mutex);
  ThreadPoolLibThreadMessage* head = queue.front();
  queue.pop_front();
  pthread_mutex_unlock(&mutex);
  // A null argument still consumes the head message.
  if (message != nullptr)
    *message = head;
  return 0;
}

ThreadPoolLibThreadPool::ThreadPoolLibThreadPool(int32_t threadCount) : m_threadCount(threadCount) {
  for (Slot& slot : threads)
    slot.started = false;
  pthread_mutex_init(&poolMutex, nullptr);
  // Too large a count is lowered to the maximum, but zero or a negative one aborts in the check
  // below.
  if (m_threadCount > THREAD_POOL_MAX_THREADS)
    m_threadCount = THREAD_POOL_MAX_THREADS;
  checkThreadCount();
}

void ThreadPoolLibThreadPool::checkThreadCount() const {
  if (!(0 < m_threadCount && m_threadCount <= THREAD_POOL_MAX_THREADS)) {
    fprintf(stderr, "ASSERT: %s\n", "0 < m_threadCount && m_threadCount <= THREAD_POOL_MAX_THREADS");
    abort();
  }
}

ThreadPoolLibErrorCode ThreadPoolLibThreadPool::StartWorkerThreads(WorkerThreadProc proc, void* argument) {
  checkThreadCount();
  // A failed create just leaves its slot unstarted and the result stays 0; startedCount tells how
  // many succeeded.
  for (int32_t i = 0; i < m_threadCount; ++i)
    threads[i].started = pthread_create(&threads[i].id, nullptr, proc, argument) == 0;
  return 0;
}

int32_t ThreadPoolLibThreadPool::startedCount() const {
  int32_t count = 0;
  for (int32_t i = 0; i < m_threadCount; ++i)
    count += threads[i].started ? 1 : 0;
  return count;
}

ThreadPoolLibThreadPool::~ThreadPoolLibThreadPool() {
  checkThreadCount();
  std::vector<ThreadPoolLibThreadMessage*> quits;
  // One quit per slot, started or not: with 4 slots and 3 running threads, one quit stays queued.
  // All are posted before the first join because whichever worker pops next takes the next quit.
  for (int32_t i = 0; i < m_threadCount; ++i) {
    quits.push_back(new ThreadPoolLibThreadMessage(ThreadPoolLibThreadMessage::kQuitMessage));
    Push(quits.back());
  }
  for (int32_t i = 0; i < m_threadCount; ++i) {
    if (threads[i].started && pthread_join(threads[i].id, nullptr) == 0)
      threads[i].started = false;
  }
  pthread_mutex_destroy(&poolMutex);
  // Quit messages meant for threads that never started are still queued:
  // they were made here, so they are released here rather than leaked.
  // Anything else still queued belongs to whoever posted it.
  ThreadPoolLibThreadMessage* left = nullptr;
  while (TryPop(&left)) {
    if (std::find(quits.begin(), quits.end(), left) != quits.end())
      delete left;
  }
}
