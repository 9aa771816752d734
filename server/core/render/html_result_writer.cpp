#include "server/core/render/html_result_writer.h"

#include <libxml/HTMLparser.h>
#include <libxml/HTMLtree.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/uri.h>
#include <libxslt/imports.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace zb::render {
namespace {

const char* Text(const xmlChar* s) { return reinterpret_cast<const char*>(s); }

bool CaseEqual(const xmlChar* a, const char* b) {
  return xmlStrcasecmp(a, reinterpret_cast<const xmlChar*>(b)) == 0;
}

// The output: small pieces gather in a buffer on the stack and go to the string a block at a time
// (appending a few bytes to a string costs more than the bytes). Flush before reading the string.
class Sink {
 public:
  static constexpr size_t kBlock = 8192;

  explicit Sink(std::string* out) : out_(out) {}
  Sink(const Sink&) = delete;
  Sink& operator=(const Sink&) = delete;

  void Put(char c) {
    if (used_ == kBlock) Flush();
    block_[used_++] = c;
  }
  void Put(const char* text, size_t size) {
    if (size > kBlock - used_) {
      PutAfterFlush(text, size);
      return;
    }
    std::memcpy(block_ + used_, text, size);
    used_ += size;
  }
  // As std::string's, so that one escaping routine serves both.
  void append(const char* text, size_t size) { Put(text, size); }
  template <size_t N>
  void Literal(const char (&text)[N]) {
    Put(text, N - 1);
  }
  void Flush() {
    out_->append(block_, used_);
    used_ = 0;
  }

 private:
  __attribute__((noinline)) void PutAfterFlush(const char* text, size_t size) {
    Flush();
    if (size > kBlock / 2) {
      out_->append(text, size);
    } else {
      std::memcpy(block_, text, size);
      used_ = size;
    }
  }

  std::string* out_;
  size_t used_ = 0;
  char block_[kBlock];
};

// What a byte of a text or an attribute value asks of the writer (bits of kByteKinds.of).
enum : uint8_t {
  kMarkup = 1,      // NUL, '<', '>', '&' or a control byte other than TAB, LF and CR
  kQuote = 2,       // '"'
  kUriEscaped = 4,  // changed by URI escaping with the library's list of kept characters
};

constexpr uint8_t ByteKind(unsigned c) {
  uint8_t kind = 0;
  if (c == 0 || c == '<' || c == '>' || c == '&' || (c < 0x20 && c != '\t' && c != '\n' && c != '\r')) {
    kind |= kMarkup;
  }
  if (c == '"') kind |= kQuote;
  const bool alphanumeric = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  bool kept = alphanumeric;
  for (const char* k = "-_.!~*'()@/:=?;#%&,+<>"; *k != 0; ++k) kept = kept || c == static_cast<unsigned char>(*k);
  if (!kept) kind |= kUriEscaped;
  return kind;
}

struct ByteKinds {
  uint8_t of[256];
  constexpr ByteKinds() : of{} {
    for (unsigned c = 0; c < 256; ++c) of[c] = ByteKind(c);
  }
};
constexpr ByteKinds kByteKinds;

// What the writer needs of an element's name.
struct TagFacts {
  const xmlChar* name = nullptr;
  size_t size = 0;
  const htmlElemDesc* info = nullptr;
  bool raw = false;           // script or style: texts written as they are
  bool anchor = false;        // a: its name attribute is a URI
  bool endTagAlways = false;  // html and body: an end tag even where the table omits it
};

// What the writer needs of an attribute's name.
struct AttributeFacts {
  const xmlChar* name = nullptr;
  size_t size = 0;
  bool boolean = false;
  bool uri = false;         // href, action, src
  bool anchorName = false;  // name (a URI on an a element)
};

// What the library's tables say of the names of one result, by the names' (interned) addresses.
// Lives for one result only, so that no address outlives its string.
class NameInfo {
 public:
  using Tag = TagFacts;
  using Attribute = AttributeFacts;

  const Tag& TagOf(const xmlChar* name) {
    if (name == nullptr) return kNoTag;
    Tag& slot = tags_[Index(name)];
    if (slot.name != name) {
      slot.name = name;
      slot.size = std::strlen(Text(name));
      slot.info = htmlTagLookup(name);
      slot.raw = CaseEqual(name, "script") || CaseEqual(name, "style");
      slot.anchor = CaseEqual(name, "a");
      slot.endTagAlways = CaseEqual(name, "html") || CaseEqual(name, "body");
    }
    return slot;
  }
  const Attribute& AttributeOf(const xmlChar* name) {
    Attribute& slot = attributes_[Index(name)];
    if (slot.name != name) {
      slot.name = name;
      slot.size = std::strlen(Text(name));
      slot.boolean = htmlIsBooleanAttr(name) != 0;
      slot.uri = CaseEqual(name, "href") || CaseEqual(name, "action") || CaseEqual(name, "src");
      slot.anchorName = CaseEqual(name, "name");
    }
    return slot;
  }

 private:
  static constexpr size_t kSlots = 256;
  // Interned names lie packed in the dictionary's pools, a few bytes apart and unaligned: every low
  // bit of the address counts.
  static size_t Index(const xmlChar* name) {
    const uintptr_t address = reinterpret_cast<uintptr_t>(name);
    return (address ^ (address >> 8)) & (kSlots - 1);
  }
  static inline const Tag kNoTag{};
  Tag tags_[kSlots];
  Attribute attributes_[kSlots];
};

// A text as the library escapes it in an HTML document: '<', '>' and '&' as entities (in an
// attribute "&{...}" stays as it is), everything else byte for byte. False at a control byte
// other than TAB, LF and CR.
template <typename Out>
bool AppendEscaped(Out* out, const xmlChar* text, bool attribute) {
  const xmlChar* run = text;
  for (const xmlChar* c = text;; ++c) {
    while ((kByteKinds.of[*c] & kMarkup) == 0) ++c;
    const xmlChar b = *c;
    out->append(Text(run), static_cast<size_t>(c - run));
    if (b == 0) return true;
    if (b == '<') {
      out->append("&lt;", 4);
    } else if (b == '>') {
      out->append("&gt;", 4);
    } else if (b == '&') {
      const char* close = attribute && c[1] == '{' ? std::strchr(Text(c), '}') : nullptr;
      if (close != nullptr) {
        out->append(Text(c), static_cast<size_t>(close - Text(c)) + 1);
        c = reinterpret_cast<const xmlChar*>(close);
      } else {
        out->append("&amp;", 5);
      }
    } else {
      return false;
    }
    run = c + 1;
  }
}

// A quoted value: in double quotes; in single quotes when it holds '"' but no '\''; with both,
// in double quotes and '"' as "&quot;".
void AppendQuoted(Sink* out, const char* value, size_t size) {
  const void* dq = std::memchr(value, '"', size);
  if (dq == nullptr) {
    out->Put('"');
    out->Put(value, size);
    out->Put('"');
  } else if (std::memchr(value, '\'', size) == nullptr) {
    out->Put('\'');
    out->Put(value, size);
    out->Put('\'');
  } else {
    out->Put('"');
    for (size_t i = 0; i < size; ++i) {
      if (value[i] == '"') {
        out->Literal("&quot;");
      } else {
        out->Put(value[i]);
      }
    }
    out->Put('"');
  }
}

// True when URI escaping with the library's list of kept characters leaves `value` as it is.
bool UriUnchanged(const std::string& value, size_t from) {
  for (size_t i = from; i < value.size(); ++i) {
    if ((kByteKinds.of[static_cast<unsigned char>(value[i])] & kUriEscaped) != 0) return false;
  }
  return true;
}

// The value of an attribute the quick way cannot write: escaped into a string of its own, then
// URI-escaped and quoted as the library does.
bool AppendValueSlowly(Sink* out, xmlAttrPtr attribute, bool uri) {
  std::string value;
  for (xmlNodePtr part = attribute->children; part != nullptr; part = part->next) {
    if (part->type != XML_TEXT_NODE || part->content == nullptr) return false;
    if (!AppendEscaped(&value, part->content, true)) return false;
  }
  out->Put('=');
  if (uri) {
    size_t from = 0;
    while (from < value.size() &&
           (value[from] == ' ' || value[from] == '\t' || value[from] == '\n' || value[from] == '\r')) {
      ++from;
    }
    if (UriUnchanged(value, from)) {
      AppendQuoted(out, value.data() + from, value.size() - from);
      return true;
    }
    xmlChar* escaped =
        xmlURIEscapeStr(reinterpret_cast<const xmlChar*>(value.c_str() + from), BAD_CAST "@/:=?;#%&,+<>");
    if (escaped != nullptr) {
      AppendQuoted(out, Text(escaped), std::strlen(Text(escaped)));
      xmlFree(escaped);
      return true;
    }
  }
  AppendQuoted(out, value.data(), value.size());
  return true;
}

bool AppendAttribute(Sink* out, xmlAttrPtr attribute, const NameInfo::Tag& tag, const xmlNodePtr element,
                     NameInfo* names) {
  if (attribute->ns != nullptr) return false;
  const NameInfo::Attribute& name = names->AttributeOf(attribute->name);
  out->Put(' ');
  out->Put(Text(attribute->name), name.size);
  if (attribute->children == nullptr || name.boolean) return true;
  const bool uri = element != nullptr && element->ns == nullptr && (name.uri || (name.anchorName && tag.anchor));
  // The usual value: one text that needs neither entities nor quotes (nor, in a URI, escaping or
  // leading blanks) is written as it is.
  const xmlNodePtr part = attribute->children;
  if (part->next == nullptr && part->type == XML_TEXT_NODE && part->content != nullptr) {
    const xmlChar* value = part->content;
    const uint8_t stop = uri ? (kMarkup | kQuote | kUriEscaped) : (kMarkup | kQuote);
    const xmlChar* end = value;
    while ((kByteKinds.of[*end] & stop) == 0) ++end;
    // In a URI a leading blank is escaped (kUriEscaped) and so never reaches here unescaped.
    if (*end == 0) {
      out->Literal("=\"");
      out->Put(Text(value), static_cast<size_t>(end - value));
      out->Put('"');
      return true;
    }
  }
  return AppendValueSlowly(out, attribute, uri);
}

bool AppendNode(Sink* out, xmlNodePtr node, NameInfo* names) {
  switch (node->type) {
    case XML_ELEMENT_NODE: {
      if (node->ns != nullptr || node->nsDef != nullptr) return false;
      const NameInfo::Tag tag = names->TagOf(node->name);
      out->Put('<');
      out->Put(Text(node->name), tag.size);
      for (xmlAttrPtr attribute = node->properties; attribute != nullptr; attribute = attribute->next) {
        if (!AppendAttribute(out, attribute, tag, node, names)) return false;
      }
      if (tag.info != nullptr && tag.info->empty) {
        out->Put('>');  // an empty element's children are not written
        return true;
      }
      if (node->children == nullptr) {
        if (tag.info != nullptr && tag.info->saveEndTag != 0 && !tag.endTagAlways) {
          out->Put('>');
        } else {
          out->Literal("></");
          out->Put(Text(node->name), tag.size);
          out->Put('>');
        }
        return true;
      }
      out->Put('>');
      for (xmlNodePtr child = node->children; child != nullptr; child = child->next) {
        if (!AppendNode(out, child, names)) return false;
      }
      out->Literal("</");
      out->Put(Text(node->name), tag.size);
      out->Put('>');
      return true;
    }
    case XML_TEXT_NODE: {
      if (node->content == nullptr) return true;
      const bool raw = (node->name != xmlStringText && node->name != nullptr &&
                        std::strcmp(Text(node->name), "textnoenc") == 0) ||
                       (node->parent != nullptr && names->TagOf(node->parent->name).raw);
      if (!raw) return AppendEscaped(out, node->content, false);
      out->Put(Text(node->content), std::strlen(Text(node->content)));
      return true;
    }
    case XML_COMMENT_NODE:
      if (node->content != nullptr) {
        out->Literal("<!--");
        out->Put(Text(node->content), std::strlen(Text(node->content)));
        out->Literal("-->");
      }
      return true;
    default:
      return false;
  }
}

void AppendDocumentType(Sink* out, xmlDtdPtr dtd) {
  out->Literal("<!DOCTYPE ");
  out->Put(Text(dtd->name), std::strlen(Text(dtd->name)));
  if (dtd->ExternalID != nullptr) {
    out->Literal(" PUBLIC ");
    AppendQuoted(out, Text(dtd->ExternalID), std::strlen(Text(dtd->ExternalID)));
    if (dtd->SystemID != nullptr) {
      out->Put(' ');
      AppendQuoted(out, Text(dtd->SystemID), std::strlen(Text(dtd->SystemID)));
    }
  } else if (dtd->SystemID != nullptr && xmlStrcmp(dtd->SystemID, BAD_CAST "about:legacy-compat") != 0) {
    out->Literal(" SYSTEM ");
    AppendQuoted(out, Text(dtd->SystemID), std::strlen(Text(dtd->SystemID)));
  }
  out->Literal(">\n");
}

}  // namespace

bool HtmlWriterSupportsLibxml(int version) {
  return version >= kHtmlWriterLibxmlFirst && version < kHtmlWriterLibxmlEnd;
}

int RunningLibxmlVersion() {
  // xmlParserVersion is the running library's own text ("20914"). Read once: the sandbox's set-up
  // asks first, when the program starts rendering.
  static const int version = std::atoi(xmlParserVersion);
  return version;
}

bool WriteHtmlResult(xsltStylesheetPtr style, xmlDocPtr result, std::string* out) {
  return WriteHtmlResultForLibxml(RunningLibxmlVersion(), style, result, out);
}

bool WriteHtmlResultForLibxml(int version, xsltStylesheetPtr style, xmlDocPtr result, std::string* out) {
  if (!HtmlWriterSupportsLibxml(version)) return false;
  if (style == nullptr || result == nullptr || result->children == nullptr) return false;
  if (result->children->type == XML_DTD_NODE && result->children->next == nullptr) return false;
  const xmlChar* method = nullptr;
  const xmlChar* encoding = nullptr;
  int indent = -1;
  XSLT_GET_IMPORT_PTR(method, style, method)
  XSLT_GET_IMPORT_PTR(encoding, style, encoding)
  XSLT_GET_IMPORT_INT(indent, style, indent)
  if (method == nullptr && result->type == XML_HTML_DOCUMENT_NODE) method = BAD_CAST "html";
  if (method == nullptr || !xmlStrEqual(method, BAD_CAST "html") || indent != 0) return false;
  if (encoding != nullptr && !CaseEqual(encoding, "UTF-8")) return false;
  htmlSetMetaEncoding(result, encoding != nullptr ? encoding : BAD_CAST "UTF-8");

  NameInfo names;
  Sink sink(out);
  for (xmlNodePtr node = result->children; node != nullptr; node = node->next) {
    if (node->type == XML_DTD_NODE) {
      AppendDocumentType(&sink, reinterpret_cast<xmlDtdPtr>(node));
    } else if (!AppendNode(&sink, node, &names)) {
      return false;
    }
  }
  sink.Put('\n');
  sink.Flush();
  return true;
}

}  // namespace zb::render
