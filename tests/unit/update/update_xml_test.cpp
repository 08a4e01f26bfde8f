// Reading the updater's XML: what the attribute cap counts and what it leaves alone.

#include "update/UpdateXml.h"

#include <gtest/gtest.h>

namespace
{
// Builds count attributes named a0, a1, ... with the given value. For example, count 2 gives `
// a0="" a1=""`.
QByteArray attributes(int count, const QByteArray& value = {})
{
  QByteArray text;
  for (int i = 0; i < count; ++i)
    text += " a" + QByteArray::number(i) + "=\"" + value + "\"";
  return text;
}
}  // namespace

TEST(UpdateXml, AttributesOfOneElementAreCapped)
{
  // Two hundred pieces of " = a=b" put many '=' signs where no attribute is. A cap that counted
  // '=' signs would reject text that holds few real attributes.
  const QByteArray many = QByteArray(" = a=b").repeated(200);
  struct Row
  {
    const char* name;
    QByteArray text;
    bool read;
  };
  const Row rows[] = {
    {"as many as the cap", "<R><P" + attributes(MaxUpdateXmlAttributes) + "/></R>", true},
    {"one over the cap", "<R><P" + attributes(MaxUpdateXmlAttributes + 1) + "/></R>", false},
    {"one over the cap on the root", "<R" + attributes(MaxUpdateXmlAttributes + 1) + "></R>", false},
    {"ninety thousand on one element", "<R><P" + attributes(90000) + "/></R>", false},
    {"the cap on each of many elements",
     "<R>" + ("<P" + attributes(MaxUpdateXmlAttributes) + "/>").repeated(100) + "</R>", true},
    {"values full of = and of the other quote",
     "<R><P" + attributes(MaxUpdateXmlAttributes, many) + " q='\"=\"=\"'" + "/></R>", false},
    {"values full of = within the cap", "<R><P" + attributes(MaxUpdateXmlAttributes - 1, many) + " q='\"=\"'/></R>",
     true},
    {"= in text, comments, CDATA, processing instructions and end tags",
     "<?xml version=\"1.0\"?><R>" + many + "<!--" + many + "--><![CDATA[<P" + many + ">]]><?p" + many + "?></R>", true},
  };
  for (const Row& row : rows)
  {
    SCOPED_TRACE(row.name);
    QDomDocument document;
    QString why;
    EXPECT_EQ(readUpdateXml(row.text, document, &why), row.read) << why.toStdString();
    EXPECT_EQ(document.documentElement().isNull(), !row.read);
    if (!row.read)
    {
      // A refusal must name attributes, unless the text is over the byte cap and may have been
      // refused for its size.
      EXPECT_TRUE(why.contains(QStringLiteral("attributes")) || row.text.size() > MaxUpdateXmlBytes)
        << why.toStdString();
    }
  }

  QDomDocument document;
  ASSERT_TRUE(readUpdateXml("<R><P" + attributes(MaxUpdateXmlAttributes, "v") + "/></R>", document));
  // At the cap, every attribute is kept on the element.
  EXPECT_EQ(document.documentElement().firstChildElement().attributes().count(), MaxUpdateXmlAttributes);
}
