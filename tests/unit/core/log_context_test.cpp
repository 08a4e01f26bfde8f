// The per-thread log-context stack and the scopes that push onto it.
#include "unit/TestLog.h"

#include <gtest/gtest.h>

#include <latch>
#include <thread>

using Stack = std::vector<std::string>;

// A name already on the stack is pushed again as an empty entry, so a line prints each context
// once; leaving each scope pops exactly its own entry.
TEST(ScopedLogContext, NestedScopesAndARepeatedName)
{
  TestLog log;
  auto& stack = BaseLog::GetContextStack();
  ASSERT_TRUE(stack.empty());
  {
    ScopedLogContext outer("DisplayComponent");
    {
      ScopedLogContext inner("Application:toggleFullscreen");
      logInfo("both");
      {
        ScopedLogContext again("DisplayComponent");
        // The empty third entry is why the "repeated" line below carries no second
        // [DisplayComponent] prefix.
        EXPECT_EQ(stack, (Stack{"DisplayComponent", "Application:toggleFullscreen", ""}));
        logInfo("repeated");
      }
      EXPECT_EQ(stack, (Stack{"DisplayComponent", "Application:toggleFullscreen"}));
    }
    logInfo("outer only");
  }
  EXPECT_TRUE(stack.empty());
  logInfo("none");

  // Prefixes come outermost first, each in brackets, and a line logged with an empty stack has
  // none.
  const auto lines = log.linesAfterBanner();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0].text, "[DisplayComponent] [Application:toggleFullscreen] both");
  EXPECT_EQ(lines[1].text, "[DisplayComponent] [Application:toggleFullscreen] repeated");
  EXPECT_EQ(lines[2].text, "[DisplayComponent] outer only");
  EXPECT_EQ(lines[3].text, "none");
}

TEST(ScopedLogContext, EachThreadHasItsOwnStack)
{
  TestLog log;
  ScopedLogContext mainContext("Main");
  // Count 2: one arrival from each worker releases both.
  std::latch bothInside(2);
  auto worker = [&bothInside](const std::string& name) {
    ScopedLogContext context(name);
    // A name pushed on another thread does not count as a repeat here.
    ScopedLogContext shared("Main");
    bothInside.arrive_and_wait();  // both stacks are full at the same time
    logInfo("from %s", name);
    // Each worker's "Main" appears by name, and the stack holds no entry for the main thread's
    // scope.
    EXPECT_EQ(BaseLog::GetContextStack(), (Stack{name, "Main"}));
  };
  std::thread a(worker, "A");
  std::thread b(worker, "B");
  a.join();
  b.join();
  // The workers' pushes never reached this thread's stack.
  EXPECT_EQ(BaseLog::GetContextStack(), (Stack{"Main"}));

  int seen = 0;
  for (const auto& line : log.linesAfterBanner())
  {
    if (line.text == "[A] [Main] from A" || line.text == "[B] [Main] from B")
      ++seen;
    else
      ADD_FAILURE() << "unexpected line: " << line.text;
  }
  EXPECT_EQ(seen, 2);
}
