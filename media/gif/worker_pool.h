// Up to a fixed number of threads that run submitted tasks in the order given. With one
// thread the tasks also finish in that order, which makes a serial stage of a pipeline;
// with more they overlap; with none each task is run by Submit itself, for work too small
// to be worth handing to a thread. Results and exceptions come back through futures. A
// thread is started only when a task finds every thread busy, so a short clip starts no
// more threads than it has tasks at once. A task wakes the thread that went idle last:
// work that comes slower than the threads could do it stays on the few whose caches
// still hold the last frames and colours, rather than go round them all.
#ifndef KESTRIX_MEDIA_GIF_WORKER_POOL_H
#define KESTRIX_MEDIA_GIF_WORKER_POOL_H

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

namespace kestrix::media {

// Threads kept between pools (GifWriterOptions::workers): a pool over them takes an idle
// one where it would start a thread, and leaves it idle again when the pool stops. Threads
// are started as pools need them and stay until the set goes, so a program that writes
// many small clips starts its threads once.
class WorkerThreads {
 public:
  WorkerThreads() = default;
  // Every pool over the set is gone by now: its threads are all idle.
  ~WorkerThreads() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    for (auto& t : threads_) t.join();
  }
  WorkerThreads(const WorkerThreads&) = delete;
  WorkerThreads& operator=(const WorkerThreads&) = delete;

  // Runs work on an idle thread, or on a new one when every thread has work waiting.
  void Run(std::function<void()> work) {
    std::lock_guard<std::mutex> lock(mutex_);
    work_.push_back(std::move(work));
    if (work_.size() > idle_) {
      try {
        threads_.emplace_back([this] { Serve(); });
      } catch (...) {
        work_.pop_back();
        throw;
      }
    }
    wake_.notify_one();
  }

 private:
  void Serve() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      ++idle_;
      wake_.wait(lock, [this] { return stopping_ || !work_.empty(); });
      --idle_;
      if (work_.empty()) return;
      std::function<void()> work = std::move(work_.front());
      work_.pop_front();
      lock.unlock();
      work();
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> work_;
  bool stopping_ = false;
  size_t idle_ = 0;  // threads waiting for work
  std::vector<std::thread> threads_;
};

}  // namespace kestrix::media

namespace kestrix::media::gif {

// What the caller's thread does while it waits for the workers (GifWriterOptions::waiting).
using Waiting = std::function<void()>;
inline constexpr std::chrono::milliseconds kWaitingEvery(50);

// A task's result. While it is not there, waiting (when set) is called every
// kWaitingEvery, and may throw to give the wait up.
template <typename T>
T Await(std::future<T>& result, const Waiting& waiting) {
  if (waiting)
    while (result.wait_for(kWaitingEvery) != std::future_status::ready) waiting();
  return result.get();
}

class WorkerPool {
 public:
  // Up to threads threads at once (none: tasks run in Submit): idle ones of workers when
  // given, else its own.
  explicit WorkerPool(size_t threads, std::shared_ptr<WorkerThreads> workers = nullptr)
      : most_(threads), workers_(std::move(workers)) {}
  // Runs the tasks already submitted, then stops; threads lent by workers go back idle.
  ~WorkerPool() {
    std::unique_lock<std::mutex> lock(mutex_);
    stopping_ = true;
    while (!sleeping_.empty()) WakeLast();
    if (workers_) {
      stopped_.wait(lock, [this] { return started_ == 0; });
      return;
    }
    lock.unlock();
    for (auto& t : threads_) t.join();
  }
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // The most threads it runs at once.
  size_t size() const { return most_; }

  template <typename F>
  std::future<std::invoke_result_t<F>> Submit(F task) {
    auto packaged = std::make_shared<std::packaged_task<std::invoke_result_t<F>()>>(std::move(task));
    auto result = packaged->get_future();
    if (most_ == 0) {
      (*packaged)();
      return result;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    tasks_.emplace_back([packaged] { (*packaged)(); });
    if (!sleeping_.empty())
      WakeLast();
    else if (tasks_.size() > waking_ && started_ < most_)
      Start();
    return result;
  }

 private:
  // A thread waiting for a task, and whether it has been told to look again.
  struct Sleeper {
    std::condition_variable wake;
    bool woken = false;
  };

  // Under mutex_: the sleeper cannot go, and take its Sleeper with it, until it has the
  // lock back.
  void WakeLast() {
    Sleeper* last = sleeping_.back();
    sleeping_.pop_back();
    last->woken = true;
    ++waking_;
    last->wake.notify_one();
  }

  // Under mutex_. Without a thread the task could never run; with some, it waits its turn.
  void Start() {
    try {
      if (workers_)
        workers_->Run([this] { Run(); });
      else
        threads_.emplace_back([this] { Run(); });
      ++started_;
    } catch (...) {
      if (started_ != 0) return;
      tasks_.pop_back();
      throw;
    }
  }

  void Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    Sleeper me;
    for (;;) {
      while (tasks_.empty() && !stopping_) {
        sleeping_.push_back(&me);
        me.wake.wait(lock, [&me] { return me.woken; });
        me.woken = false;
        --waking_;
      }
      if (tasks_.empty()) break;
      std::function<void()> task = std::move(tasks_.front());
      tasks_.pop_front();
      lock.unlock();
      task();
      lock.lock();
    }
    // The destructor waits for this under the lock, so nothing of the pool is touched
    // once it is let go.
    if (workers_ && --started_ == 0) stopped_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable stopped_;  // with workers: the last lent thread is done
  std::deque<std::function<void()>> tasks_;
  bool stopping_ = false;
  const size_t most_;
  size_t started_ = 0;
  std::vector<Sleeper*> sleeping_;  // threads waiting for a task, the last to go idle last
  size_t waking_ = 0;               // threads woken that have not yet looked for a task
  const std::shared_ptr<WorkerThreads> workers_;
  std::vector<std::thread> threads_;  // without workers
};

}  // namespace kestrix::media::gif

#endif
