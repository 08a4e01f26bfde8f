// The memory handed to the module: sizes within the capacity, and who frees what.
#include "cdm/CdmBuffer.h"
#include "unit/TestLog.h"

#include <gtest/gtest.h>

#include <cstring>

DORV_GUARD_ERROR_LINES();

TEST(CdmBuffer, SizeStaysWithinTheCapacity)
{
  auto* buffer = new CdmBuffer(16);
  EXPECT_EQ(buffer->Capacity(), 16u);
  EXPECT_EQ(buffer->Size(), 0u);
  std::memset(buffer->Data(), 0xab, 16);
  buffer->SetSize(16);
  EXPECT_EQ(buffer->Size(), 16u);
  buffer->SetSize(17);
  EXPECT_EQ(buffer->Size(), 0u);
  buffer->Destroy();
}

TEST(CdmDecryptedBlock, OwnsTheLastBufferSetIntoIt)
{
  // Setting the same buffer twice must not free it: a double free fails the sanitizer build.
  CdmDecryptedBlock block;
  EXPECT_EQ(block.DecryptedBuffer(), nullptr);
  block.SetDecryptedBuffer(new CdmBuffer(8));
  auto* second = new CdmBuffer(4);
  block.SetDecryptedBuffer(second);
  block.SetDecryptedBuffer(second);
  EXPECT_EQ(block.DecryptedBuffer(), second);
  block.SetTimestamp(-5);
  EXPECT_EQ(block.Timestamp(), -5);
}
