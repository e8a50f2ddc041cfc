/*
 * Limits requests with token buckets that are refilled on use, not by a timer: a call works out
 * the tokens gained since the bucket was last updated. allow() stores the result and takes a
 * token, while wouldAllow() does the same sum and changes nothing.
 */
#include "server/RateLimiter.h"

#include <algorithm>

namespace vosperine::server {

// With a burst below 1 a bucket could never hold the whole token a request costs.
RateLimiter::RateLimiter(double ratePerSecond, double burst, std::size_t maxKeys)
    : rate_(ratePerSecond), burst_(std::max(burst, 1.0)), maxKeys_(std::max<std::size_t>(maxKeys, 1)) {}

bool RateLimiter::allow(const std::string& key, Clock::time_point now) {
  if (rate_ <= 0) return true;
  std::lock_guard lock(mutex_);
  auto it = buckets_.find(key);
  if (it == buckets_.end()) {
    if (buckets_.size() >= maxKeys_) forgetIdle(now);
    // Still full of busy keys: the newcomer waits rather than the table growing.
    if (buckets_.size() >= maxKeys_) return false;
    it = buckets_.emplace(key, Bucket{burst_, now}).first;
  }
  Bucket& bucket = it->second;
  const double elapsed = std::chrono::duration<double>(now - bucket.updated).count();
  // At rate 2 and burst 5, a bucket with 0.5 tokens after one second has 2.5, and 1.5 once this
  // request is paid. A `now` older than the last update adds nothing.
  if (elapsed > 0) {
    bucket.tokens = std::min(burst_, bucket.tokens + elapsed * rate_);
    bucket.updated = now;
  }
  if (bucket.tokens < 1) return false;
  bucket.tokens -= 1;
  return true;
}

bool RateLimiter::wouldAllow(const std::string& key, Clock::time_point now) {
  if (rate_ <= 0) return true;
  std::lock_guard lock(mutex_);
  const auto it = buckets_.find(key);
  if (it == buckets_.end()) return true;
  const double elapsed = std::max(0.0, std::chrono::duration<double>(now - it->second.updated).count());
  return std::min(burst_, it->second.tokens + elapsed * rate_) >= 1;
}

// The caller holds mutex_.
void RateLimiter::forgetIdle(Clock::time_point now) {
  // A bucket that has refilled completely holds no information.
  std::erase_if(buckets_, [&](const auto& entry) {
    const double elapsed = std::chrono::duration<double>(now - entry.second.updated).count();
    return entry.second.tokens + elapsed * rate_ >= burst_;
  });
}

}  // namespace vosperine::server
