#pragma once
// ObjectInventory: keeps track of objects alive anywhere in the process without owning them.
// track() hands out a shared, immutable handle on a value; the inventory holds only a weak
// entry, lists the tracked objects still alive and counts them. Any thread may track, list or
// release; they serialise on the inventory's one lock.

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace obrinda::common {

template <class T>
class ObjectInventory {
 public:
  using Tracked = std::shared_ptr<const T>;

  ObjectInventory() : inner_(std::make_shared<Inner>()) {}

  // A handle on `value`; the inventory gains an entry and its count grows by 1. When the last
  // copy of the handle goes, the count shrinks by 1 and the value is destroyed.
  Tracked track(T value) const {
    auto holder = std::make_shared<Holder>(std::move(value), inner_);
    Tracked tracked(holder, &holder->value);
    {
      std::lock_guard lock(inner_->mutex);
      inner_->purge();
      inner_->entries.push_back(tracked);
      ++inner_->count;
    }
    inner_->changed.notify_all();
    return tracked;
  }

  // A strong handle on every tracked object still alive, in entry order.
  std::vector<Tracked> list() const {
    std::vector<Tracked> alive;
    std::lock_guard lock(inner_->mutex);
    inner_->purge();
    alive.reserve(inner_->count);
    for (const auto& entry : inner_->entries) {
      // Moved into `alive` at once: a handle dropped under the lock would deadlock on release.
      if (Tracked strong = entry.lock()) alive.push_back(std::move(strong));
    }
    return alive;
  }

  // Number of tracked objects not yet released.
  std::uint64_t count() const {
    std::lock_guard lock(inner_->mutex);
    inner_->purge();
    return inner_->count;
  }

  // Number of entries, dead ones included, after the purge that every lock does.
  std::size_t entry_count() const {
    std::lock_guard lock(inner_->mutex);
    inner_->purge();
    return inner_->entries.size();
  }

  // Blocks until `done(count)` holds; woken after every track and every release.
  template <class Predicate>
  void wait_until(Predicate done) const {
    std::unique_lock lock(inner_->mutex);
    inner_->changed.wait(lock, [&] { return done(inner_->count); });
  }

 private:
  struct Inner {
    std::mutex mutex;                      // guards entries and count
    std::vector<std::weak_ptr<const T>> entries;
    std::uint64_t count = 0;
    std::condition_variable changed;       // notified after every track and release

    // Drops dead entries once they are at least half the array, so that each pass removes at
    // least as many as it keeps. Requires: mutex held.
    void purge() {
      if (entries.empty() || entries.size() < 2 * count) return;
      for (std::size_t i = 0; i < entries.size();) {
        if (entries[i].expired()) {
          entries[i] = std::move(entries.back());
          entries.pop_back();
        } else {
          ++i;
        }
      }
    }

    void release() {
      {
        std::lock_guard lock(mutex);
        purge();
        --count;
      }
      changed.notify_all();
    }
  };

  // The tracked record: the value and a strong reference to the inventory, which therefore
  // outlives every object it tracks.
  struct Holder {
    Holder(T v, std::shared_ptr<Inner> owner) : value(std::move(v)), inventory(std::move(owner)) {}
    ~Holder() { inventory->release(); }
    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;

    T value;
    std::shared_ptr<Inner> inventory;
  };

  std::shared_ptr<Inner> inner_;
};

}  // namespace obrinda::common
