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
#include <cstdarg>
#include <cstdio>
#include <mutex>

#include "platform/codepage.h"
#include "platform/formatsettings.h"

namespace pw {
namespace {

// NOWARNING and NOERROR keep the parser quiet; HUGE lifts libxml2's built-in size limits for large
// documents.
constexpr int kParseOptions = XML_PARSE_NONET | XML_PARSE_NOWARNING | XML_PARSE_NOERROR | XML_PARSE_HUGE;

// Gives the parser's last recorded error, trimmed and with its line when known, or fallback when
// nothing was recorded. Callers reset the error first so that an old message is not reported.
std::string LastErrorText(const char* fallback) {
    const xmlError* err = xmlGetLastError();
    if (err != nullptr && err->message != nullptr) {
        std::string text = Trim(err->message);
        if (err->line > 0) text += " (line " + std::to_string(err->line) + ")";
        return text;
    }
    return fallback;
}

// The security preferences every transform runs with: no file writes, no
// folders, no network.
xsltSecurityPrefsPtr Prefs() {
    // Built once, on first use, and shared by every transform; the function-local static makes
    // that first initialisation thread-safe.
    static xsltSecurityPrefsPtr prefs = [] {
        xsltSecurityPrefsPtr p = xsltNewSecurityPrefs();
        xsltSetSecurityPrefs(p, XSLT_SECPREF_WRITE_FILE, xsltSecurityForbid);
        xsltSetSecurityPrefs(p, XSLT_SECPREF_CREATE_DIRECTORY, xsltSecurityForbid);
        xsltSetSecurityPrefs(p, XSLT_SECPREF_READ_NETWORK, xsltSecurityForbid);
        xsltSetSecurityPrefs(p, XSLT_SECPREF_WRITE_NETWORK, xsltSecurityForbid);
        return p;
    }();
    return prefs;
}

// Output callback that appends each chunk to the std::string passed as the context and reports the
// whole chunk as written.
int CollectOutput(void* context, const char* buffer, int len) {
    static_cast<std::string*>(context)->append(buffer, static_cast<size_t>(len));
    return len;
}

}  // namespace

struct XmlDocument::Impl {
    xmlDocPtr doc = nullptr;
    ~Impl() {
        if (doc != nullptr) xmlFreeDoc(doc);
    }
};

XmlDocument::XmlDocument() : impl_(std::make_unique<Impl>()) {
    static std::once_flag once;
    // xmlInitParser runs only once per process, when the first XmlDocument is constructed.
    std::call_once(once, [] { xmlInitParser(); });
}

XmlDocument::~XmlDocument() = default;

void XmlDocument::Clear() {
    if (impl_->doc != nullptr) xmlFreeDoc(impl_->doc);
    impl_->doc = nullptr;
}

bool XmlDocument::Loaded() const { return impl_->doc != nullptr; }

void XmlDocument::LoadFromFile(const std::string& path) {
    // Clear runs first, so a failed load leaves the document empty rather than still holding the
    // previous one.
    Clear();
    xmlResetLastError();
    impl_->doc = xmlReadFile(path.c_str(), nullptr, kParseOptions);
    if (impl_->doc == nullptr)
        throw EXmlError("Unable to load XML document \"" + path + "\": " + LastErrorText("unknown error"));
}

void XmlDocument::LoadFromText(const std::string& text) {
    Clear();
    xmlResetLastError();
    // The text is parsed from memory with the same options as a file load; the size is cast to
    // libxml2's int length type.
    impl_->doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), "memory.xml", nullptr, kParseOptions);
    if (impl_->doc == nullptr) throw EXmlError("Unable to load XML document: " + LastErrorText("unknown error"));
}

std::string XmlDocument::RootName() const {
    if (impl_->doc == nullptr) return "";
    const xmlNode* root = xmlDocGetRootElement(impl_->doc);
    // A document without a root element, or a root without a name, gives "".
    return root != nullptr && root->name != nullptr ? reinterpret_cast<const char*>(root->name) : "";
}

std::string XmlDocument::TransformNode(const XmlDocument& stylesheet) const {
    if (impl_->doc == nullptr) throw EXmlError("The XML document is empty");
    if (stylesheet.impl_->doc == nullptr) throw EXmlError("The XSL document is empty");
    xmlResetLastError();
    // The stylesheet takes ownership of the document it is compiled from: compile a copy.
    xmlDocPtr styleCopy = xmlCopyDoc(stylesheet.impl_->doc, 1);
    if (styleCopy == nullptr) throw EXmlError("Out of memory copying the XSL document");
    // On success the compiled stylesheet owns styleCopy and frees it with itself; only on failure
    // is the copy freed here.
    xsltStylesheetPtr style = xsltParseStylesheetDoc(styleCopy);
    if (style == nullptr) {
        xmlFreeDoc(styleCopy);
        throw EXmlError("The XSL document is not a valid stylesheet: " + LastErrorText("unknown error"));
    }
    xsltTransformContextPtr ctxt = xsltNewTransformContext(style, impl_->doc);
    if (ctxt == nullptr) {
        xsltFreeStylesheet(style);
        throw EXmlError("Unable to start the XSL transform");
    }
    // The preferences are attached to this transform's context, so during the transform the
    // stylesheet cannot write files, create folders or use the network.
    xsltSetCtxtSecurityPrefs(Prefs(), ctxt);
    xmlDocPtr result = xsltApplyStylesheetUser(style, impl_->doc, nullptr, nullptr, nullptr, ctxt);
    // A non-null result is not enough, because an error or a stop during the transform shows only
    // in the context's state.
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
    // Closing the buffer flushes any output still held into utf8, so it must happen before utf8 is
    // read.
    if (out != nullptr) xmlOutputBufferClose(out);
    xmlFreeDoc(result);
    xsltFreeStylesheet(style);
    if (written < 0) throw EXmlError("Unable to write the XSL transform's output");
    // A leading XML declaration names the serialiser's encoding, not the story's: drop it.
    if (utf8.rfind("<?xml", 0) == 0) {
        const size_t end = utf8.find("?>");
        if (end != std::string::npos) {
            size_t next = end + 2;
            // "<?xml version="1.0"?>" followed by a newline and "<p/>" becomes just "<p/>". A
            // declaration without its "?>" is left as it is.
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
    // Saves both libraries' current generic error handlers, then routes both to Collect with this
    // object as context; the destructor puts the saved handlers back.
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
        // vsnprintf returns the full length it wanted, so the append is capped at sizeof buffer -
        // 1, the part actually written.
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
    // The collector is installed before compiling, so libxslt's messages land in it instead of
    // stderr and become the exception text.
    ErrorCollector errors;
    xmlDocPtr styleCopy = xmlCopyDoc(impl_->doc, 1);
    if (styleCopy == nullptr) throw EXmlError("Out of memory copying the XSL document");
    xsltStylesheetPtr style = xsltParseStylesheetDoc(styleCopy);
    // Compiling can return a stylesheet that still counts errors; a non-zero count is refused like
    // a failed compile.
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
    // When nothing was collected, the parser's last recorded error is used instead.
    if (why.empty()) why = LastErrorText("unknown error");
    throw EXmlError("The XSL document is not a valid stylesheet: " + why);
}

}  // namespace pw
