#pragma once
// SHA-1 over a stream of chunks through libcrypto, which hashes several times faster than
// QCryptographicHash and about 1.7 times faster than FFmpeg's av_sha (it uses the processor's SHA
// instructions): a downloaded package is hashed as it arrives, at the network's pace.
//
// Threads: one object per thread at a time; no shared state.

#include <QByteArray>
#include <QString>

#include <memory>

struct evp_md_ctx_st;

class Sha1Stream
{
public:
  Sha1Stream();
  ~Sha1Stream();
  Sha1Stream(const Sha1Stream&) = delete;
  Sha1Stream& operator=(const Sha1Stream&) = delete;

  void reset();
  void addData(const QByteArray& data);
  // Lower-case hexadecimal digest of everything added since the last reset; empty when libcrypto
  // failed.
  QString hexDigest();

private:
  struct FreeContext
  {
    void operator()(evp_md_ctx_st* context) const;
  };
  std::unique_ptr<evp_md_ctx_st, FreeContext> m_context;
  bool m_failed = false;
};
