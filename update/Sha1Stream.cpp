/*
 * Drives a libcrypto EVP context for SHA-1: the constructor makes the context, reset initialises
 * it, addData feeds chunks and hexDigest finalises once. m_failed latches any failure, a missing
 * context included, so later calls do nothing and hexDigest returns empty.
 */
#include "update/Sha1Stream.h"

#include <openssl/evp.h>

void Sha1Stream::FreeContext::operator()(evp_md_ctx_st* context) const
{
  EVP_MD_CTX_free(context);
}

Sha1Stream::Sha1Stream() : m_context(EVP_MD_CTX_new())
{
  reset();
}

Sha1Stream::~Sha1Stream() = default;

void Sha1Stream::reset()
{
  m_failed = !m_context || EVP_DigestInit_ex(m_context.get(), EVP_sha1(), nullptr) != 1;
}

void Sha1Stream::addData(const QByteArray& data)
{
  if (!m_failed && EVP_DigestUpdate(m_context.get(), data.constData(), size_t(data.size())) != 1)
    m_failed = true;
}

QString Sha1Stream::hexDigest()
{
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (m_failed || EVP_DigestFinal_ex(m_context.get(), digest, &length) != 1)
    return QString();
  m_failed = true;  // finalised: a new stream needs reset()
  return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(digest), int(length)).toHex());
}
