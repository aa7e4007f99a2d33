/*
 * Tests XmlDocument loading from a file or from text, XSLT transforms and the limits set by
 * SetInputLimits. TransformNode applies its argument as a stylesheet to the calling document and
 * returns text in Windows-1252 whatever output encoding the sheet asks for. A failed load throws
 * EXmlError and leaves Loaded() false. External entities, file reads by document() and includes
 * from outside the stylesheet's own folder all yield nothing, and with RefuseEntities any entity
 * declaration is refused.
 */
#include "platform/xml_document.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

using pw::EXmlError;
using pw::XmlDocument;

namespace {

// The title holds a two-byte UTF-8 character that the transforms must return as a single byte.
const char* kStory =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<NewsML><NewsItem><Title>Caf\xC3\xA9 opens</Title><Body>Line one</Body></NewsItem></NewsML>";

// Builds a text-output stylesheet with the given output encoding that writes "Title=", the title,
// two CRLF pairs and then the body.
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
        // The same bytes must come back for UTF-8, ISO-8859-1 and UTF-16, so the stylesheet's
        // declared encoding does not reach the result.
        EXPECT_EQ(story.TransformNode(xsl), "Title=Caf\xE9 opens\r\n\r\nLine one") << encoding;
    }
}

// A missing file and a malformed one both throw and leave the document unloaded, and the parse
// error names the file. Empty text is an error too.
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

// Transforms throw when either document is empty, when the sheet is not XSLT, and when xsl:message
// terminates the run.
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

namespace {

// Ten entities of ten references each: 10^9 copies of "lol" once expanded.
std::string LaughsDoctype() {
    std::string doctype = "<!DOCTYPE NewsML [<!ENTITY l0 \"lol\">";
    for (int level = 1; level <= 9; ++level) {
        doctype += "<!ENTITY l" + std::to_string(level) + " \"";
        for (int i = 0; i < 10; ++i) doctype += "&l" + std::to_string(level - 1) + ";";
        doctype += "\">";
    }
    return doctype + "]>";
}

}  // namespace

TEST(XmlDocument, EntityAmplificationIsStoppedEvenWhereEntitiesAreAllowed) {
    // The stylesheet may declare entities; libxml2's amplification guard still holds.
    XmlDocument doc;
    // The load throws and leaves nothing loaded rather than building the expansion.
    EXPECT_THROW(doc.LoadFromText("<?xml version=\"1.0\"?>" + LaughsDoctype() +
                                  "<NewsML><NewsItem><Title>&l9;</Title></NewsItem></NewsML>"),
                 EXmlError);
    EXPECT_FALSE(doc.Loaded());
}

// With RefuseEntities, any DOCTYPE that declares an entity is refused with a "declares entities"
// message, whether the entity is used or not and whether it is general, parameter or unparsed. The
// refusal applies to loads from a file and from text.
TEST(XmlDocument, UntrustedDocumentsThatDeclareEntitiesAreRefused) {
    pwtest::TempDir dir;
    XmlDocument story;
    story.SetInputLimits({.RefuseEntities = true, .MaxBytes = 0});
    const struct {
        const char* what;
        std::string doctype;
        std::string body;
    } cases[] = {
        {"amplification", LaughsDoctype(), "&l9;"},
        {"one harmless entity", "<!DOCTYPE NewsML [<!ENTITY who \"Agency\">]>", "&who;"},
        {"declared, never used", "<!DOCTYPE NewsML [<!ENTITY who \"Agency\">]>", "text"},
        {"parameter entity", "<!DOCTYPE NewsML [<!ENTITY % p \"x\">]>", "text"},
        {"unparsed entity", "<!DOCTYPE NewsML [<!NOTATION n SYSTEM \"n\"><!ENTITY u SYSTEM \"u\" NDATA n>]>", "text"},
    };
    for (const auto& c : cases) {
        const std::string text = "<?xml version=\"1.0\"?>" + c.doctype + "<NewsML><NewsItem><Title>" + c.body +
                                 "</Title></NewsItem></NewsML>";
        try {
            story.LoadFromFile(dir.write("story.xml", text));
            ADD_FAILURE() << c.what << ": loaded";
        } catch (const EXmlError& e) {
            EXPECT_NE(std::string(e.what()).find("declares entities"), std::string::npos) << c.what << ": " << e.what();
        }
        EXPECT_FALSE(story.Loaded()) << c.what;
        EXPECT_THROW(story.LoadFromText(text), EXmlError) << c.what;
    }
    // A DOCTYPE without entities, predefined and character references are fine.
    story.LoadFromText("<!DOCTYPE NewsML><NewsML><Title>A &amp; B &#233;</Title></NewsML>");
    EXPECT_TRUE(story.Loaded());
}

// MaxBytes equal to the 117-byte size loads that file. One byte more throws with the limit in the
// message, and the failed load also drops the document loaded before it. The same cap applies to
// LoadFromText.
TEST(XmlDocument, FilesOverTheCapAreRefusedUnread) {
    pwtest::TempDir dir;
    const std::string small = std::string("<NewsML>") + std::string(100, 'x') + "</NewsML>";  // 117 bytes
    XmlDocument story;
    story.SetInputLimits({.RefuseEntities = true, .MaxBytes = small.size()});
    story.LoadFromFile(dir.write("fits.xml", small));
    EXPECT_TRUE(story.Loaded());
    try {
        story.LoadFromFile(dir.write("large.xml", small + " "));
        FAIL() << "a file one byte over the cap was loaded";
    } catch (const EXmlError& e) {
        EXPECT_NE(std::string(e.what()).find("larger than 117 bytes"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(story.Loaded());
    EXPECT_THROW(story.LoadFromText(small + " "), EXmlError);
}

namespace {

// Wraps the given templates in a text-output XSLT 1.0 stylesheet.
std::string XslSheet(const std::string& inside) {
    return "<?xml version=\"1.0\"?>\n<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
           "<xsl:output method=\"text\"/>" + inside + "</xsl:stylesheet>";
}

}  // namespace

TEST(XmlDocument, StylesheetsReadNoFileButTheirOwnIncludes) {
    pwtest::TempDir dir;
    const std::string secret = dir.write("secret.xml", "<s>TOPSECRET</s>");
    dir.write("xsl/part.xsl", XslSheet("<xsl:template name=\"part\">included</xsl:template>"));
    dir.write("xsl/beside.xml", "<s>BESIDE</s>");
    dir.write("outside.xsl", XslSheet("<xsl:template name=\"part\">outside</xsl:template>"));
    XmlDocument story;
    story.LoadFromText(kStory);

    // An include from the stylesheet's own folder is read.
    XmlDocument own;
    own.LoadFromFile(dir.write("xsl/own.xsl", XslSheet("<xsl:include href=\"part.xsl\"/>"
                                                       "<xsl:template match=\"/\"><xsl:call-template name=\"part\"/>"
                                                       "</xsl:template>")));
    EXPECT_EQ(story.TransformNode(own), "included");

    // Includes and imports from anywhere else are refused.
    for (const std::string& href : {std::string("../outside.xsl"), "file://" + dir.file("outside.xsl")}) {
        for (const char* element : {"include", "import"}) {
            XmlDocument away;
            away.LoadFromFile(dir.write("xsl/away.xsl", XslSheet(std::string("<xsl:") + element + " href=\"" + href +
                                                                 "\"/><xsl:template match=\"/\"><xsl:call-template "
                                                                 "name=\"part\"/></xsl:template>")));
            EXPECT_THROW(story.TransformNode(away), EXmlError) << element << " " << href;
        }
    }

    // document() reads no file, not even one beside the stylesheet; a stylesheet
    // loaded from text includes nothing.
    for (const std::string& href : {secret, "file://" + secret, std::string("beside.xml"), std::string("../secret.xml")}) {
        XmlDocument reader;
        reader.LoadFromFile(dir.write("xsl/reader.xsl", XslSheet("<xsl:template match=\"/\">[<xsl:value-of select=\"document('" +
                                                                 href + "')\"/>]</xsl:template>")));
        // output stays empty if the transform throws. Either outcome passes as long as the text of
        // neither file appears.
        std::string output;
        try {
            output = story.TransformNode(reader);
        } catch (const EXmlError&) {
        }
        EXPECT_EQ(output.find("TOPSECRET"), std::string::npos) << href;
        EXPECT_EQ(output.find("BESIDE"), std::string::npos) << href;
    }
    XmlDocument fromText;
    fromText.LoadFromText(XslSheet("<xsl:include href=\"" + dir.file("xsl/part.xsl") +
                                   "\"/><xsl:template match=\"/\"><xsl:call-template name=\"part\"/></xsl:template>"));
    EXPECT_THROW(story.TransformNode(fromText), EXmlError);
}
