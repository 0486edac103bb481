// Scratch objects (OpenSSL contexts) that are costly to make for every
// certificate: each is lent to one caller at a time and then kept for the
// next, whichever thread it runs on. They are never freed: at most one per
// thread using them at once is ever made.
//
// Kept apart from the threads themselves on purpose: a thread_local object
// with a destructor crashes the statically linked Windows build when a
// thread other than the main one ends.
#pragma once

#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace certs {

template <typename T>
class ScratchPool {
 public:
  // The object lent, given back when the lease ends.
  class Lease {
   public:
    Lease(ScratchPool* pool, std::unique_ptr<T> object) : pool_(pool), object_(std::move(object)) {}
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    ~Lease() { pool_->giveBack(std::move(object_)); }
    T& operator*() const { return *object_; }
    T* operator->() const { return object_.get(); }

   private:
    ScratchPool* pool_;
    std::unique_ptr<T> object_;
  };

  // One pool per kind of object, for the life of the process.
  static ScratchPool& instance() {
    static ScratchPool* const pool = new ScratchPool;
    return *pool;
  }

  Lease lend() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (!free_.empty()) {
        std::unique_ptr<T> object = std::move(free_.back());
        free_.pop_back();
        return Lease(this, std::move(object));
      }
    }
    return Lease(this, std::make_unique<T>());
  }

 private:
  void giveBack(std::unique_ptr<T> object) {
    std::lock_guard<std::mutex> lock(mu_);
    free_.push_back(std::move(object));
  }

  std::mutex mu_;
  std::vector<std::unique_ptr<T>> free_;
};

}  // namespace certs
