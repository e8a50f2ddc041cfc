// The bounded map the widgets keep their measurements and layouts in.
#include <gtest/gtest.h>

#include <string>

#include "widget/LruCache.h"

namespace vosperine::widget {
namespace {

TEST(LruCache, ForgetsTheLeastRecentlyUsedBeyondItsCapacity) {
  LruCache<std::string, int> cache(3);
  cache.insert("a", 1);
  cache.insert("b", 2);
  cache.insert("c", 3);
  EXPECT_EQ(cache.find("a"), 1);  // "a" is now the most recently used, "b" the least
  cache.insert("d", 4);
  EXPECT_EQ(cache.size(), 3u);
  EXPECT_EQ(cache.find("b"), std::nullopt);
  EXPECT_EQ(cache.find("a"), 1);
  EXPECT_EQ(cache.find("c"), 3);
  EXPECT_EQ(cache.find("d"), 4);
  // Storing under a known key replaces the value and counts as a use.
  cache.insert("a", 10);
  cache.insert("e", 5);
  EXPECT_EQ(cache.size(), 3u);
  EXPECT_EQ(cache.find("a"), 10);
  EXPECT_EQ(cache.find("c"), std::nullopt);
  cache.clear();
  EXPECT_EQ(cache.size(), 0u);
  EXPECT_EQ(cache.find("a"), std::nullopt);
}

TEST(LruCache, HoldsAtLeastOneEntry) {
  LruCache<int, int> cache(0);
  EXPECT_EQ(cache.capacity(), 1u);
  cache.insert(1, 1);
  cache.insert(2, 2);
  EXPECT_EQ(cache.find(1), std::nullopt);
  EXPECT_EQ(cache.find(2), 2);
}

}  // namespace
}  // namespace vosperine::widget
