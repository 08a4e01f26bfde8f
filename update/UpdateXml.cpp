#include "update/UpdateXml.h"

#include <QXmlStreamReader>

#include <algorithm>
#include <cstring>

namespace
{
bool refuse(QDomDocument& document, QString* why, const QString& reason)
{
  document = QDomDocument();
  if (why)
    *why = reason;
  return false;
}

// The most attributes any start tag of text carries, found in one pass over the raw bytes: in a
// start tag every "=" outside a quoted value begins the value of one attribute. Comments, CDATA
// sections, processing instructions and end tags are stepped over; the scan stops at a document
// type declaration, which the reader refuses before any element. The count of a tag the reader
// would find malformed may be too high, never too low for what the reader reaches.
int mostAttributesInOneTag(const QByteArray& text)
{
  const char* const end = text.constData() + text.size();
  const auto skipPast = [end](const char* from, const char* marker) {
    const char* const found = std::search(from, end, marker, marker + std::strlen(marker));
    return found == end ? end : found + std::strlen(marker);
  };
  const auto startsWith = [end](const char* at, const char* marker) {
    const size_t length = std::strlen(marker);
    return size_t(end - at) >= length && std::memcmp(at, marker, length) == 0;
  };
  int most = 0;
  const char* at = text.constData();
  while ((at = std::find(at, end, '<')) != end)
  {
    ++at;
    if (startsWith(at, "!--"))
      at = skipPast(at + 3, "-->");
    else if (startsWith(at, "![CDATA["))
      at = skipPast(at + 8, "]]>");
    else if (startsWith(at, "?"))
      at = skipPast(at + 1, "?>");
    else if (startsWith(at, "!"))
      break;
    else if (startsWith(at, "/"))
      at = std::find(at, end, '>');
    else
    {
      int count = 0;
      char quote = 0;
      for (; at != end && (quote || *at != '>'); ++at)
      {
        if (quote)
          quote = *at == quote ? 0 : quote;
        else if (*at == '"' || *at == '\'')
          quote = *at;
        else if (*at == '=')
          ++count;
      }
      most = std::max(most, count);
    }
  }
  return most;
}
}  // namespace

bool readUpdateXml(const QByteArray& text, QDomDocument& document, QString* why)
{
  document = QDomDocument();
  if (text.size() > MaxUpdateXmlBytes)
    return refuse(document, why, QStringLiteral("over %1 bytes").arg(MaxUpdateXmlBytes));

  if (mostAttributesInOneTag(text) > MaxUpdateXmlAttributes)
    return refuse(document, why, QStringLiteral("an element with more than %1 attributes").arg(MaxUpdateXmlAttributes));

  QXmlStreamReader reader(text);
  reader.setNamespaceProcessing(false);
  // A default document is null until its first node is made: the top level is named only then.
  QDomNode current;
  const auto append = [&](const QDomNode& node) {
    return (current.isNull() ? static_cast<QDomNode>(document) : current).appendChild(node);
  };
  int depth = 0;
  while (!reader.atEnd())
  {
    switch (reader.readNext())
    {
      case QXmlStreamReader::DTD:
        return refuse(document, why, QStringLiteral("a document type declaration"));
      case QXmlStreamReader::EntityReference:
        return refuse(document, why, QStringLiteral("an entity reference"));
      case QXmlStreamReader::StartElement:
      {
        if (++depth > MaxUpdateXmlDepth)
          return refuse(document, why, QStringLiteral("elements nested deeper than %1").arg(MaxUpdateXmlDepth));
        QDomElement element = document.createElement(reader.qualifiedName().toString());
        const QXmlStreamAttributes attributes = reader.attributes();
        for (const QXmlStreamAttribute& attribute : attributes)
          element.setAttribute(attribute.qualifiedName().toString(), attribute.value().toString());
        current = append(element);
        break;
      }
      case QXmlStreamReader::EndElement:
        --depth;
        current = current.parentNode();
        break;
      case QXmlStreamReader::Characters:
        if (reader.isCDATA())
          append(document.createCDATASection(reader.text().toString()));
        else if (!reader.isWhitespace())
          append(document.createTextNode(reader.text().toString()));
        break;
      case QXmlStreamReader::Comment:
        append(document.createComment(reader.text().toString()));
        break;
      case QXmlStreamReader::ProcessingInstruction:
        append(document.createProcessingInstruction(reader.processingInstructionTarget().toString(),
                                                    reader.processingInstructionData().toString()));
        break;
      case QXmlStreamReader::NoToken:
      case QXmlStreamReader::Invalid:
      case QXmlStreamReader::StartDocument:
      case QXmlStreamReader::EndDocument:
        break;
    }
  }
  if (reader.hasError())
    return refuse(document, why, reader.errorString());
  if (document.documentElement().isNull())
    return refuse(document, why, QStringLiteral("no document element"));
  return true;
}
