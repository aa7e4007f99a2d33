#include "platform/xml_document.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

using pw::EXmlError;
using pw::XmlDocument;

namespace {

const char* kStory =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<NewsML><NewsItem><Title>Caf\xC3\xA9 opens</Title><Body>Line one</Body></NewsItem></NewsML>";

std::string Stylesheet(const std::string& encoding) {
    return "<?xml version=\"1.0\"?>\n"
           "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
           "<xsl:output method=\"text\" encoding=\"" + encoding + "\"/>"
           "<xsl:template match=\"/\">Title=<xsl:value-of select=\"//Title\"/><xsl:text>&#13;&#10;&#13;&#10;</xsl:text>"
           "<xsl:value-of select=\"//Body\"/></xsl:template></xsl:stylesheet>";
}

}  // namespace

TEST(XmlDocument, TransformsToWindows1252WhateverTheOutputEncoding) {
    pwtest::TempDir dir;
    XmlDocument story;
    story.LoadFromFile(dir.write("story.xml", kStory));
    EXPECT_EQ(story.RootName(), "NewsML");
    for (const char* encoding : {"UTF-8", "ISO-8859-1", "UTF-16"}) {
        XmlDocument xsl;
        xsl.LoadFromText(Stylesheet(encoding));
        EXPECT_EQ(story.TransformNode(xsl), "Title=Caf\xE9 opens\r\n\r\nLine one") << encoding;
    }
}

TEST(XmlDocument, LoadFailuresAreReported) {
    pwtest::TempDir dir;
    XmlDocument doc;
    EXPECT_THROW(doc.LoadFromFile(dir.file("missing.xml")), EXmlError);
    EXPECT_FALSE(doc.Loaded());
    try {
        doc.LoadFromFile(dir.write("bad.xml", "<a><b></a>"));
        FAIL() << "no error for a malformed file";
    } catch (const EXmlError& e) {
        EXPECT_NE(std::string(e.what()).find("bad.xml"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(doc.Loaded());
    EXPECT_THROW(doc.LoadFromText(""), EXmlError);
}

TEST(XmlDocument, TransformFailuresAreReported) {
    XmlDocument story;
    story.LoadFromText(kStory);
    XmlDocument empty;
    EXPECT_THROW(story.TransformNode(empty), EXmlError);
    EXPECT_THROW(empty.TransformNode(story), EXmlError);
    XmlDocument notXslt;
    notXslt.LoadFromText("<plain/>");
    EXPECT_THROW(story.TransformNode(notXslt), EXmlError);
    XmlDocument terminating;
    terminating.LoadFromText(
        "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
        "<xsl:template match=\"/\"><xsl:message terminate=\"yes\">stop</xsl:message></xsl:template>"
        "</xsl:stylesheet>");
    EXPECT_THROW(story.TransformNode(terminating), EXmlError);
    // The story and the stylesheet work again after the failed transforms, and again after a good one.
    XmlDocument xsl;
    xsl.LoadFromText(Stylesheet("UTF-8"));
    for (int round = 0; round < 2; ++round)
        EXPECT_EQ(story.TransformNode(xsl), "Title=Caf\xE9 opens\r\n\r\nLine one") << round;
}

TEST(XmlDocument, ExternalEntitiesAreNotExpanded) {
    pwtest::TempDir dir;
    const std::string secret = dir.write("secret.txt", "TOPSECRET");
    XmlDocument story;
    story.LoadFromText("<?xml version=\"1.0\"?><!DOCTYPE NewsML [<!ENTITY x SYSTEM \"file://" + secret +
                       "\">]><NewsML><NewsItem><Title>&x;</Title><Body>b</Body></NewsItem></NewsML>");
    XmlDocument xsl;
    xsl.LoadFromText(Stylesheet("UTF-8"));
    EXPECT_EQ(story.TransformNode(xsl).find("TOPSECRET"), std::string::npos);
}
