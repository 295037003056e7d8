// Up to a fixed number of threads that run submitted tasks in the order given. With one
// thread the tasks also finish in that order, which makes a serial stage of a pipeline;
// with more they overlap. Results and exceptions come back through futures. A thread is
// started only when a task finds every thread busy, so a short clip starts no more
// threads than it has tasks at once.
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
  explicit WorkerPool(size_t threads) : most_(threads) { threads_.reserve(threads); }
  // Runs the tasks already submitted, then stops.
  ~WorkerPool() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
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
    {
      std::lock_guard<std::mutex> lock(mutex_);
      tasks_.emplace_back([packaged] { (*packaged)(); });
      if (tasks_.size() > idle_ && threads_.size() < most_) Start();
    }
    wake_.notify_one();
    return result;
  }

 private:
  // Under mutex_. Without a thread the task could never run; with some, it waits its turn.
  void Start() {
    try {
      threads_.emplace_back([this] { Run(); });
    } catch (...) {
      if (!threads_.empty()) return;
      tasks_.pop_back();
      throw;
    }
  }

  void Run() {
    for (;;) {
      std::function<void()> task;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        ++idle_;
        wake_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
        --idle_;
        if (tasks_.empty()) return;
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      task();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
  bool stopping_ = false;
  const size_t most_;
  size_t idle_ = 0;  // threads waiting for a task
  std::vector<std::thread> threads_;
};

}  // namespace kestrix::media::gif

#endif
