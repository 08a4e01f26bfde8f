#pragma once
// The texts of the debug overlay, in the stream format that the overlay shows.
//
// Threads: the GUI-side parts (the display section and the window information) are gathered on
// the GUI thread; overlayBaseText and the player's report may be written on any thread, since
// they read only plain values, folders, network addresses and the player's own thread-safe state.

#include <QHostAddress>
#include <QList>
#include <QString>

class QDebug;

// Values read on the GUI thread for the overlay's first section.
struct OverlayFacts
{
  QString applicationVersion;
  QString platform;
  QString platformVersion;
  QString url;
};

// The addresses worth showing: no loopback, no other protocol than IPv4 and IPv6, no address
// whose text begins with "fe80::". One line each, in the order given.
void writeNetworkAddresses(QDebug& stream, const QList<QHostAddress>& addresses);

// The program, files and network sections, written without quoting; ends with an empty line.
QString overlayBaseText(const OverlayFacts& facts, const QList<QHostAddress>& addresses);
