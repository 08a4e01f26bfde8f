/*
 * Checks that takeDeferredIndex hands out consecutive indices from 1 in a process, wrapped by
 * makeDeferredResponse with errorCode 3, and that concurrent callers never get the same one.
 */
#include "bridge/DeferredReply.h"
#include "unit/bridge/BridgeTestUtil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <thread>
#include <vector>

// Kept in a binary of its own: the first index of a process must be 1.
TEST(DeferredReply, IndicesStartAtOneAndNeverRepeatAcrossThreads)
{
  EXPECT_EQ(json(makeDeferredResponse(takeDeferredIndex())), R"({"errorCode":3,"result":{"deferred":{"index":1}}})");
  EXPECT_EQ(takeDeferredIndex(), 2);

  constexpr int perThread = 1000;
  std::vector<std::vector<int>> taken(4);
  std::vector<std::thread> threads;
  for (auto& list : taken)
    threads.emplace_back([&list] {
      for (int i = 0; i < perThread; ++i)
        list.push_back(takeDeferredIndex());
    });
  for (auto& t : threads)
    t.join();

  std::set<int> all;
  for (const auto& list : taken)
  {
    EXPECT_TRUE(std::is_sorted(list.begin(), list.end()));
    all.insert(list.begin(), list.end());
  }
  // Four threads of 1000 after indices 1 and 2 must cover exactly 3 to 4002 with no repeat, while
  // each thread sees its own indices rising.
  EXPECT_EQ(all.size(), size_t(4 * perThread));
  EXPECT_EQ(*all.begin(), 3);
  EXPECT_EQ(*all.rbegin(), 2 + 4 * perThread);
}
