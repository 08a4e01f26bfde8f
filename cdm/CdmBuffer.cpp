#include "cdm/CdmBuffer.h"

// for_overwrite: the module writes the block before anyone reads it; a 1 MiB sample is not
// zeroed first.
CdmBuffer::CdmBuffer(uint32_t capacity)
  : m_data(std::make_unique_for_overwrite<uint8_t[]>(capacity)), m_capacity(capacity)
{
}

CdmBuffer::~CdmBuffer() = default;

void CdmBuffer::Destroy()
{
  delete this;
}

void CdmBuffer::SetSize(uint32_t size)
{
  m_size = size > m_capacity ? 0 : size;
}

CdmDecryptedBlock::~CdmDecryptedBlock()
{
  if (m_buffer)
    m_buffer->Destroy();
}

void CdmDecryptedBlock::SetDecryptedBuffer(cdm::Buffer* buffer)
{
  if (m_buffer && m_buffer != buffer)
    m_buffer->Destroy();
  m_buffer = buffer;
}
