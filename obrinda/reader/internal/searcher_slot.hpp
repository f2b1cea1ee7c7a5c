#pragma once
// A slot holding one shared_ptr that readers load without taking a lock while writers replace
// it. Readers announce themselves in one of two counters (chosen by the epoch's parity); a
// writer swaps the pointer, moves the epoch on and waits until the readers of the old epoch
// have taken their own reference before it releases the old value. (libstdc++ 12's
// std::atomic<std::shared_ptr> unlocks its loads with relaxed order, which does not order the
// pointer read before a later store on weakly ordered processors.)

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

namespace obrinda::reader {

template <class T>
class SharedSlot {
 public:
  explicit SharedSlot(std::shared_ptr<T> value = nullptr)
      : current_(std::make_unique<std::shared_ptr<T>>(std::move(value)).release()) {}
  ~SharedSlot() { std::unique_ptr<std::shared_ptr<T>> last(current_.load()); }
  SharedSlot(const SharedSlot&) = delete;
  SharedSlot& operator=(const SharedSlot&) = delete;

  // Lock-free: a few atomic operations and one reference count increment.
  std::shared_ptr<T> load() const {
    for (;;) {
      const std::uint64_t epoch = epoch_.load();
      std::atomic<std::uint64_t>& readers = readers_[epoch & 1];
      readers.fetch_add(1);
      if (epoch_.load() == epoch) {
        std::shared_ptr<T> value = *current_.load();
        readers.fetch_sub(1);
        return value;
      }
      readers.fetch_sub(1);  // a writer moved on meanwhile: announce again under the new epoch
    }
  }

  // Swaps `value` in; the old value is released once no reader is still copying it. Writers
  // run one at a time; the last store wins.
  void store(std::shared_ptr<T> value) {
    auto fresh = std::make_unique<std::shared_ptr<T>>(std::move(value));
    std::lock_guard lock(writer_mutex_);
    std::unique_ptr<std::shared_ptr<T>> old(current_.exchange(fresh.release()));
    const std::uint64_t epoch = epoch_.fetch_add(1);
    while (readers_[epoch & 1].load() != 0) std::this_thread::yield();
  }

 private:
  std::atomic<std::shared_ptr<T>*> current_;  // owned
  std::atomic<std::uint64_t> epoch_{0};
  mutable std::array<std::atomic<std::uint64_t>, 2> readers_{};
  std::mutex writer_mutex_;  // serialises store()
};

}  // namespace obrinda::reader
