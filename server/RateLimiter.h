#pragma once
#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <unordered_map>

namespace vosperine::server {

// Token buckets per key (an address or a device id): each key may make `burst` requests at once and `rate` per
// second after that. A rate of 0 turns the limit off. The table forgets idle keys, so hostile keys cannot grow it
// without bound.
class RateLimiter {
 public:
  using Clock = std::chrono::steady_clock;

  RateLimiter(double ratePerSecond, double burst, std::size_t maxKeys = 100000);

  // True when the key may make a request now (and counts it).
  bool allow(const std::string& key, Clock::time_point now = Clock::now());
  // Whether allow() would say yes now, without counting anything: lets a caller refuse early, before costly work,
  // and count only once the request has proved it comes from the key's owner.
  bool wouldAllow(const std::string& key, Clock::time_point now = Clock::now());
  bool enabled() const { return rate_ > 0; }

 private:
  struct Bucket {
    double tokens;
    Clock::time_point updated;
  };
  void forgetIdle(Clock::time_point now);

  double rate_;
  double burst_;
  std::size_t maxKeys_;
  std::mutex mutex_;
  std::unordered_map<std::string, Bucket> buckets_;
};

}  // namespace vosperine::server
