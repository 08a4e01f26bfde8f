#pragma once
// Reading the updater's XML from outside input (the release feed and the cached "release.xml")
// into a DOM tree, without what makes XML dangerous to read: no document type declaration is
// accepted, so no entity is ever declared or expanded; the text is capped before it is read; the
// nesting is capped so that the tree can be copied and freed without deep recursion; the
// attributes of one element are capped, and counted on the raw text before the stream reader
// sees it, since that reader's work grows with the square of one element's attributes.
//
// Threads: any thread; nothing here keeps state.

#include <QByteArray>
#include <QDomDocument>
#include <QString>

// The most the feed or a release record may hold; a release is a few hundred bytes.
constexpr qint64 MaxUpdateXmlBytes = 1 << 20;
// The deepest element nesting read; the feed is three levels deep.
constexpr int MaxUpdateXmlDepth = 32;
// The most attributes one element may carry; a Package has six.
constexpr int MaxUpdateXmlAttributes = 32;

// Parses text without namespace processing into document, dropping whitespace-only text as
// QDomDocument::setContent does. False, with why set, when the text is over the size cap, holds a
// document type declaration, nests too deep, has an element with too many attributes or is not a
// well-formed document; document is then empty.
bool readUpdateXml(const QByteArray& text, QDomDocument& document, QString* why = nullptr);
