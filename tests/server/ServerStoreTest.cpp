// The server's store on its own: what the nonce record remembers and what the purge forgets.
#include <gtest/gtest.h>

#include "server/ServerStore.h"
#include "support/TemporaryFolder.h"

using namespace vosperine;
using namespace vosperine::server;

TEST(ServerStoreNonces, APurgeForgetsOnlyNoncesPastTheHorizonInAnyNumber) {
  const test::TemporaryFolder folder;
  ServerStore store((folder.path() / "server.db").string());
  // More than one purge batch of old nonces.
  for (int i = 0; i < 4500; ++i) ASSERT_TRUE(store.recordNonce("device", "old-" + std::to_string(i), 1000));
  EXPECT_TRUE(store.recordNonce("device", "recent", 5000));
  EXPECT_FALSE(store.recordNonce("device", "recent", 5001));
  EXPECT_TRUE(store.recordNonce("other", "recent", 5001));  // nonces belong to their device

  EXPECT_EQ(store.purge(2000, 5000, 0), 4500);
  EXPECT_EQ(store.purge(2000, 5000, 0), 0);
  EXPECT_TRUE(store.recordNonce("device", "old-7", 6000));
  EXPECT_FALSE(store.recordNonce("device", "recent", 6000));
}

TEST(ServerStoreNonces, RecordsSurviveReopening) {
  const test::TemporaryFolder folder;
  const std::string path = (folder.path() / "server.db").string();
  {
    ServerStore store(path);
    EXPECT_TRUE(store.recordNonce("device", "n", 1000));
  }
  ServerStore store(path);
  EXPECT_FALSE(store.recordNonce("device", "n", 1001));
}
