#pragma once
// The memory the host hands the decryption module: CdmBuffer, one heap block that the module
// fills, and CdmDecryptedBlock, the result slot of one Decrypt call, which owns the buffer the
// module put into it.
//
// Threads: a buffer belongs to whoever holds it; none of these is shared between threads.

#include "cdm/CdmInterface.h"

#include <memory>

class CdmBuffer final : public cdm::Buffer
{
public:
  explicit CdmBuffer(uint32_t capacity);
  ~CdmBuffer() override;

  CdmBuffer(const CdmBuffer&) = delete;
  CdmBuffer& operator=(const CdmBuffer&) = delete;

  void Destroy() override;
  uint32_t Capacity() const override { return m_capacity; }
  uint8_t* Data() override { return m_data.get(); }
  // A size above the capacity sets the size to 0.
  void SetSize(uint32_t size) override;
  uint32_t Size() const override { return m_size; }

private:
  std::unique_ptr<uint8_t[]> m_data;
  uint32_t m_capacity;
  uint32_t m_size = 0;
};

class CdmDecryptedBlock final : public cdm::DecryptedBlock
{
public:
  CdmDecryptedBlock() = default;
  ~CdmDecryptedBlock() override;

  CdmDecryptedBlock(const CdmDecryptedBlock&) = delete;
  CdmDecryptedBlock& operator=(const CdmDecryptedBlock&) = delete;

  // Takes the buffer; a buffer set before is destroyed.
  void SetDecryptedBuffer(cdm::Buffer* buffer) override;
  cdm::Buffer* DecryptedBuffer() override { return m_buffer; }
  void SetTimestamp(int64_t timestamp) override { m_timestamp = timestamp; }
  int64_t Timestamp() const override { return m_timestamp; }

private:
  cdm::Buffer* m_buffer = nullptr;
  int64_t m_timestamp = 0;
};
