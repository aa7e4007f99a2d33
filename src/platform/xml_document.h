#pragma once
// An XML document and XSLT 1.0 transform on libxml2/libxslt: load a document
// from a file, report failure, and transform a document with a stylesheet
// document into one text, always in Windows-1252 whatever the stylesheet's
// output encoding says. Loading never reaches the network and never expands
// external entities.

#include <memory>
#include <stdexcept>
#include <string>

namespace pw {

class EXmlError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class XmlDocument {
public:
    XmlDocument();
    ~XmlDocument();
    XmlDocument(const XmlDocument&) = delete;
    XmlDocument& operator=(const XmlDocument&) = delete;

    // Replaces the document; throws EXmlError (with the parser's message)
    // when the file cannot be read or is not well-formed XML, leaving the
    // document empty.
    void LoadFromFile(const std::string& path);
    void LoadFromText(const std::string& text);
    bool Loaded() const;
    void Clear();
    // The root element's name, "" when empty.
    std::string RootName() const;

    // This document transformed by stylesheet (an XSLT document); the output
    // as Windows-1252 text. Throws EXmlError when either document is empty,
    // the stylesheet is not valid XSLT, or the transform fails.
    std::string TransformNode(const XmlDocument& stylesheet) const;
    // Compiles this document as an XSLT stylesheet and throws EXmlError with
    // libxslt's messages when it does not compile (or is empty), so that a
    // stylesheet that cannot transform anything is refused when it is loaded.
    void CheckStylesheet() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace pw
