/*
 * Builds the overlay's base text by streaming labelled lines through a QDebug that writes into a
 * QString: first the program facts, then the folder paths from core/Paths, then the filtered
 * network addresses. overlayBaseText calls writeNetworkAddresses for that last section, so both
 * share one stream and its no-quote setting.
 */
#include "bridge/DebugOverlayText.h"

#include "core/Paths.h"

#include <QAbstractSocket>
#include <QDebug>

void writeNetworkAddresses(QDebug& stream, const QList<QHostAddress>& addresses)
{
  for (const QHostAddress& address : addresses)
  {
    if (address.isLoopback())
      continue;
    const auto protocol = address.protocol();
    if (protocol != QAbstractSocket::IPv4Protocol && protocol != QAbstractSocket::IPv6Protocol)
      continue;
    const QString text = address.toString();
    // The test is on the text, so a link-local address that carries a scope suffix after "fe80::"
    // is dropped too.
    if (text.startsWith(QLatin1String("fe80::")))
      continue;
    stream << "  " << text << Qt::endl;
  }
}

QString overlayBaseText(const OverlayFacts& facts, const QList<QHostAddress>& addresses)
{
  QString text;
  {
    QDebug stream(&text);
    // Without this, every QString would be printed inside quotes, e.g. "C:/app" rather than
    // C:/app.
    stream.noquote();
    stream << "Dorv Taldo"
           << ":" << Qt::endl;
    stream << "  Version: " << facts.applicationVersion << Qt::endl;
    stream << "  Platform: " << facts.platform << "-" << facts.platformVersion << Qt::endl;
    stream << "  URL: " << facts.url << Qt::endl;
    stream << Qt::endl;
    stream << "Files and Directories:" << Qt::endl;
    stream << "  Application: " << applicationDir() << Qt::endl;
    stream << "  Cache: " << cacheDir() << Qt::endl;
    stream << "  Logs: " << logDir() << Qt::endl;
    stream << "  Storage: " << storageIniPath() << Qt::endl;
    stream << "  Support: " << userDataDir() << Qt::endl;
    stream << Qt::endl;
    stream << "Network Addresses:" << Qt::endl;
    writeNetworkAddresses(stream, addresses);
    stream << Qt::endl;
  }  // the stream writes its buffer into the text when it ends
  return text;
}
