#include "platform/xml_document.h"

#include <libxml/parser.h>
#include <libxml/xmlerror.h>
#include <libxml/xmlsave.h>
#include <libxslt/security.h>
#include <libxslt/transform.h>
#include <libxslt/xslt.h>
#include <libxslt/xsltInternals.h>
#include <libxslt/xsltutils.h>

#include <algorithm>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "platform/codepage.h"
#include "platform/files.h"
#include "platform/formatsettings.h"

namespace pw {
namespace {

// Without XML_PARSE_HUGE: libxml2's limits on depth, text size and entity
// amplification stay on.
constexpr int kParseOptions = XML_PARSE_NONET | XML_PARSE_NOWARNING | XML_PARSE_NOERROR;

// Set while a parse that refuses entities runs on this thread; the hooks below
// raise it and stop the parser at the first declaration, before any expansion.
thread_local bool* entityDeclared = nullptr;

void StopAtDeclaration(void* context) {
    if (entityDeclared != nullptr) *entityDeclared = true;
    xmlStopParser(static_cast<xmlParserCtxtPtr>(context));
}

void RefuseEntityDecl(void* context, const xmlChar*, int, const xmlChar*, const xmlChar*, xmlChar*) {
    StopAtDeclaration(context);
}

void RefuseUnparsedEntityDecl(void* context, const xmlChar*, const xmlChar*, const xmlChar*, const xmlChar*) {
    StopAtDeclaration(context);
}

struct ParseResult {
    xmlDocPtr doc = nullptr;
    bool declaresEntities = false;
};

// Parses bytes as a document whose base is url (includes resolve against it).
ParseResult Parse(const std::string& bytes, const char* url, bool refuseEntities) {
    ParseResult result;
    if (bytes.size() > static_cast<size_t>(INT_MAX)) return result;
    xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
    if (ctxt == nullptr) return result;
    if (refuseEntities) {
        ctxt->sax->entityDecl = RefuseEntityDecl;
        ctxt->sax->unparsedEntityDecl = RefuseUnparsedEntityDecl;
        entityDeclared = &result.declaresEntities;
    }
    result.doc = xmlCtxtReadMemory(ctxt, bytes.data(), static_cast<int>(bytes.size()), url, nullptr, kParseOptions);
    entityDeclared = nullptr;
    xmlFreeParserCtxt(ctxt);
    if (result.declaresEntities && result.doc != nullptr) {
        xmlFreeDoc(result.doc);
        result.doc = nullptr;
    }
    return result;
}

std::string SizeText(std::uint64_t bytes) { return std::to_string(bytes) + " bytes"; }

std::string LastErrorText(const char* fallback) {
    const xmlError* err = xmlGetLastError();
    if (err != nullptr && err->message != nullptr) {
        std::string text = Trim(err->message);
        if (err->line > 0) text += " (line " + std::to_string(err->line) + ")";
        return text;
    }
    return fallback;
}

// The folder of the stylesheet being compiled on this thread ("" for one
// loaded from text): its includes and imports may be read from there only.
thread_local std::string stylesheetFolder;

// The real folder of a file path or "file:" URL, "" when it cannot be resolved.
std::string RealFolderOf(const char* location) {
    std::string path = location != nullptr ? location : "";
    if (path.rfind("file://", 0) == 0)
        path.erase(0, 7);
    else if (path.rfind("file:", 0) == 0)
        path.erase(0, 5);
    if (path.empty() || path.front() != '/') return "";
    char* real = realpath(path.c_str(), nullptr);
    if (real == nullptr) return "";
    std::string resolved(real);
    free(real);
    const size_t slash = resolved.rfind('/');
    return slash == std::string::npos ? std::string() : resolved.substr(0, slash + 1);
}

// A file read asked for by a stylesheet. While it is compiled (no transform
// context), xsl:include and xsl:import may read files from its own folder;
// during a transform, document() reads no file at all: a story must never pull
// a local file into the wire.
int CheckFileRead(xsltSecurityPrefsPtr, xsltTransformContextPtr ctxt, const char* value) {
    if (ctxt != nullptr || stylesheetFolder.empty()) return 0;
    return RealFolderOf(value) == stylesheetFolder ? 1 : 0;
}

// The security preferences every compile and transform runs with: no file
// writes, no folders, no network, and file reads as above.
xsltSecurityPrefsPtr Prefs() {
    static xsltSecurityPrefsPtr prefs = [] {
        xsltSecurityPrefsPtr p = xsltNewSecurityPrefs();
        xsltSetSecurityPrefs(p, XSLT_SECPREF_READ_FILE, CheckFileRead);
        xsltSetSecurityPrefs(p, XSLT_SECPREF_WRITE_FILE, xsltSecurityForbid);
        xsltSetSecurityPrefs(p, XSLT_SECPREF_CREATE_DIRECTORY, xsltSecurityForbid);
        xsltSetSecurityPrefs(p, XSLT_SECPREF_READ_NETWORK, xsltSecurityForbid);
        xsltSetSecurityPrefs(p, XSLT_SECPREF_WRITE_NETWORK, xsltSecurityForbid);
        // Includes and imports are checked against the default preferences.
        xsltSetDefaultSecurityPrefs(p);
        return p;
    }();
    return prefs;
}

// Compiles a stylesheet (taking the document, as xsltParseStylesheetDoc
// does) under the preferences above, its own folder open to its includes.
xsltStylesheetPtr CompileStylesheet(xmlDocPtr styleDoc) {
    Prefs();
    stylesheetFolder = RealFolderOf(reinterpret_cast<const char*>(styleDoc->URL));
    xsltStylesheetPtr style = xsltParseStylesheetDoc(styleDoc);
    stylesheetFolder.clear();
    return style;
}

int CollectOutput(void* context, const char* buffer, int len) {
    static_cast<std::string*>(context)->append(buffer, static_cast<size_t>(len));
    return len;
}

}  // namespace

struct XmlDocument::Impl {
    xmlDocPtr doc = nullptr;
    XmlInputLimits limits;
    ~Impl() {
        if (doc != nullptr) xmlFreeDoc(doc);
    }
};

XmlDocument::XmlDocument() : impl_(std::make_unique<Impl>()) {
    static std::once_flag once;
    std::call_once(once, [] { xmlInitParser(); });
}

XmlDocument::~XmlDocument() = default;

void XmlDocument::Clear() {
    if (impl_->doc != nullptr) xmlFreeDoc(impl_->doc);
    impl_->doc = nullptr;
}

bool XmlDocument::Loaded() const { return impl_->doc != nullptr; }

void XmlDocument::SetInputLimits(const XmlInputLimits& limits) { impl_->limits = limits; }

const XmlInputLimits& XmlDocument::InputLimits() const { return impl_->limits; }

void XmlDocument::LoadFromFile(const std::string& path) {
    Clear();
    // Read here rather than by libxml2: the cap holds, and a compressed file is
    // never inflated.
    std::string bytes;
    try {
        bytes = pw::ReadFileBytes(path, impl_->limits.MaxBytes);
    } catch (const EFileTooLarge&) {
        throw EXmlError("Unable to load XML document \"" + path + "\": the file is larger than " +
                        SizeText(impl_->limits.MaxBytes));
    } catch (const EFileError& e) {
        throw EXmlError(std::string("Unable to load XML document \"") + path + "\": " + e.what());
    }
    xmlResetLastError();
    const ParseResult parsed = Parse(bytes, path.c_str(), impl_->limits.RefuseEntities);
    if (parsed.declaresEntities)
        throw EXmlError("Unable to load XML document \"" + path + "\": it declares entities, which are refused");
    impl_->doc = parsed.doc;
    if (impl_->doc == nullptr)
        throw EXmlError("Unable to load XML document \"" + path + "\": " + LastErrorText("unknown error"));
}

void XmlDocument::LoadFromText(const std::string& text) {
    Clear();
    if (impl_->limits.MaxBytes != 0 && text.size() > impl_->limits.MaxBytes)
        throw EXmlError("Unable to load XML document: the text is larger than " + SizeText(impl_->limits.MaxBytes));
    xmlResetLastError();
    const ParseResult parsed = Parse(text, "memory.xml", impl_->limits.RefuseEntities);
    if (parsed.declaresEntities) throw EXmlError("Unable to load XML document: it declares entities, which are refused");
    impl_->doc = parsed.doc;
    if (impl_->doc == nullptr) throw EXmlError("Unable to load XML document: " + LastErrorText("unknown error"));
}

std::string XmlDocument::RootName() const {
    if (impl_->doc == nullptr) return "";
    const xmlNode* root = xmlDocGetRootElement(impl_->doc);
    return root != nullptr && root->name != nullptr ? reinterpret_cast<const char*>(root->name) : "";
}

std::string XmlDocument::TransformNode(const XmlDocument& stylesheet) const {
    if (impl_->doc == nullptr) throw EXmlError("The XML document is empty");
    if (stylesheet.impl_->doc == nullptr) throw EXmlError("The XSL document is empty");
    xmlResetLastError();
    // The stylesheet takes ownership of the document it is compiled from: compile a copy.
    xmlDocPtr styleCopy = xmlCopyDoc(stylesheet.impl_->doc, 1);
    if (styleCopy == nullptr) throw EXmlError("Out of memory copying the XSL document");
    xsltStylesheetPtr style = CompileStylesheet(styleCopy);
    if (style == nullptr) {
        xmlFreeDoc(styleCopy);
        throw EXmlError("The XSL document is not a valid stylesheet: " + LastErrorText("unknown error"));
    }
    xsltTransformContextPtr ctxt = xsltNewTransformContext(style, impl_->doc);
    if (ctxt == nullptr) {
        xsltFreeStylesheet(style);
        throw EXmlError("Unable to start the XSL transform");
    }
    xsltSetCtxtSecurityPrefs(Prefs(), ctxt);
    xmlDocPtr result = xsltApplyStylesheetUser(style, impl_->doc, nullptr, nullptr, nullptr, ctxt);
    const bool failed = result == nullptr || ctxt->state == XSLT_STATE_ERROR || ctxt->state == XSLT_STATE_STOPPED;
    xsltFreeTransformContext(ctxt);
    if (failed) {
        if (result != nullptr) xmlFreeDoc(result);
        xsltFreeStylesheet(style);
        throw EXmlError("The XSL transform failed: " + LastErrorText("unknown error"));
    }
    // Serialise as UTF-8 whatever the stylesheet's output encoding, then to Windows-1252.
    std::string utf8;
    xmlCharEncodingHandlerPtr utf8Handler = xmlFindCharEncodingHandler("UTF-8");
    xmlOutputBufferPtr out = xmlOutputBufferCreateIO(CollectOutput, nullptr, &utf8, utf8Handler);
    const int written = out != nullptr ? xsltSaveResultTo(out, result, style) : -1;
    if (out != nullptr) xmlOutputBufferClose(out);
    xmlFreeDoc(result);
    xsltFreeStylesheet(style);
    if (written < 0) throw EXmlError("Unable to write the XSL transform's output");
    // A leading XML declaration names the serialiser's encoding, not the story's: drop it.
    if (utf8.rfind("<?xml", 0) == 0) {
        const size_t end = utf8.find("?>");
        if (end != std::string::npos) {
            size_t next = end + 2;
            if (next < utf8.size() && utf8[next] == '\n') ++next;
            utf8.erase(0, next);
        }
    }
    return Utf8ToAnsi(utf8);
}

namespace {

// Collects what libxml2 and libxslt report through their generic error
// functions while it lives (they print to stderr otherwise); main thread only.
class ErrorCollector {
public:
    ErrorCollector()
        : xmlContext_(xmlGenericErrorContext),
          xmlFunc_(xmlGenericError),
          xsltContext_(xsltGenericErrorContext),
          xsltFunc_(xsltGenericError) {
        xmlSetGenericErrorFunc(this, &ErrorCollector::Collect);
        xsltSetGenericErrorFunc(this, &ErrorCollector::Collect);
    }
    ~ErrorCollector() {
        xmlSetGenericErrorFunc(xmlContext_, xmlFunc_);
        xsltSetGenericErrorFunc(xsltContext_, xsltFunc_);
    }
    ErrorCollector(const ErrorCollector&) = delete;
    ErrorCollector& operator=(const ErrorCollector&) = delete;

    // The messages, one per line of their own, joined by "; ".
    std::string Text() const {
        std::string joined;
        size_t start = 0;
        while (start < text_.size()) {
            size_t end = text_.find('\n', start);
            if (end == std::string::npos) end = text_.size();
            const std::string line = Trim(std::string_view(text_).substr(start, end - start));
            if (!line.empty()) joined += (joined.empty() ? "" : "; ") + line;
            start = end + 1;
        }
        return joined;
    }

private:
    static void Collect(void* context, const char* format, ...) {
        auto* self = static_cast<ErrorCollector*>(context);
        char buffer[1024];
        va_list args;
        va_start(args, format);
        const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
        va_end(args);
        // Bounded: a stylesheet with thousands of faults does not grow it without end.
        if (n > 0 && self->text_.size() < 16384) self->text_.append(buffer, std::min<size_t>(n, sizeof buffer - 1));
    }

    void* xmlContext_;
    xmlGenericErrorFunc xmlFunc_;
    void* xsltContext_;
    xmlGenericErrorFunc xsltFunc_;
    std::string text_;
};

}  // namespace

void XmlDocument::CheckStylesheet() const {
    if (impl_->doc == nullptr) throw EXmlError("The XSL document is empty");
    xmlResetLastError();
    ErrorCollector errors;
    xmlDocPtr styleCopy = xmlCopyDoc(impl_->doc, 1);
    if (styleCopy == nullptr) throw EXmlError("Out of memory copying the XSL document");
    xsltStylesheetPtr style = CompileStylesheet(styleCopy);
    if (style != nullptr && style->errors == 0) {
        xsltFreeStylesheet(style);
        return;
    }
    if (style != nullptr) {
        xsltFreeStylesheet(style);  // frees the copy with it
    } else {
        xmlFreeDoc(styleCopy);
    }
    std::string why = errors.Text();
    if (why.empty()) why = LastErrorText("unknown error");
    throw EXmlError("The XSL document is not a valid stylesheet: " + why);
}

}  // namespace pw
