#include "update/UpdateXml.h"

#include <QXmlStreamReader>

namespace
{
bool refuse(QDomDocument& document, QString* why, const QString& reason)
{
  document = QDomDocument();
  if (why)
    *why = reason;
  return false;
}
}  // namespace

bool readUpdateXml(const QByteArray& text, QDomDocument& document, QString* why)
{
  document = QDomDocument();
  if (text.size() > MaxUpdateXmlBytes)
    return refuse(document, why, QStringLiteral("over %1 bytes").arg(MaxUpdateXmlBytes));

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
