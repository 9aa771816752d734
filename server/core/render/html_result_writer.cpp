#include "server/core/render/html_result_writer.h"

#include <libxml/HTMLparser.h>
#include <libxml/HTMLtree.h>
#include <libxml/uri.h>
#include <libxslt/imports.h>

#include <cstdint>
#include <cstring>

namespace zb::render {
namespace {

const char* Text(const xmlChar* s) { return reinterpret_cast<const char*>(s); }

bool CaseEqual(const xmlChar* a, const char* b) {
  return xmlStrcasecmp(a, reinterpret_cast<const xmlChar*>(b)) == 0;
}

// What the library's tables say of the names of one result, by the names' (interned) addresses.
// Lives for one result only, so that no address outlives its string.
class NameInfo {
 public:
  const htmlElemDesc* Tag(const xmlChar* name) {
    TagSlot& slot = tags_[Index(name)];
    if (slot.name != name) {
      slot.name = name;
      slot.info = htmlTagLookup(name);
    }
    return slot.info;
  }
  bool Boolean(const xmlChar* name) {
    AttributeSlot& slot = attributes_[Index(name)];
    if (slot.name != name) {
      slot.name = name;
      slot.boolean = htmlIsBooleanAttr(name) != 0;
    }
    return slot.boolean;
  }

 private:
  static size_t Index(const xmlChar* name) { return (reinterpret_cast<uintptr_t>(name) >> 3) & 63; }
  struct TagSlot {
    const xmlChar* name = nullptr;
    const htmlElemDesc* info = nullptr;
  };
  struct AttributeSlot {
    const xmlChar* name = nullptr;
    bool boolean = false;
  };
  TagSlot tags_[64];
  AttributeSlot attributes_[64];
};

// A text as the library escapes it in an HTML document: '<', '>' and '&' as entities (in an
// attribute "&{...}" stays as it is), everything else byte for byte. False at a control byte
// other than TAB, LF and CR.
bool AppendEscaped(std::string* out, const xmlChar* text, bool attribute) {
  const xmlChar* run = text;
  for (const xmlChar* c = text;; ++c) {
    const xmlChar b = *c;
    if ((b >= 0x20 && b != '<' && b != '>' && b != '&') || b == '\n' || b == '\t' || b == '\r') continue;
    out->append(Text(run), static_cast<size_t>(c - run));
    if (b == 0) return true;
    if (b == '<') {
      *out += "&lt;";
    } else if (b == '>') {
      *out += "&gt;";
    } else if (b == '&') {
      const char* close = attribute && c[1] == '{' ? std::strchr(Text(c), '}') : nullptr;
      if (close != nullptr) {
        out->append(Text(c), static_cast<size_t>(close - Text(c)) + 1);
        c = reinterpret_cast<const xmlChar*>(close);
      } else {
        *out += "&amp;";
      }
    } else {
      return false;
    }
    run = c + 1;
  }
}

// A quoted value: in double quotes; in single quotes when it holds '"' but no '\''; with both,
// in double quotes and '"' as "&quot;".
void AppendQuoted(std::string* out, const char* value, size_t size) {
  const void* dq = std::memchr(value, '"', size);
  if (dq == nullptr) {
    *out += '"';
    out->append(value, size);
    *out += '"';
  } else if (std::memchr(value, '\'', size) == nullptr) {
    *out += '\'';
    out->append(value, size);
    *out += '\'';
  } else {
    *out += '"';
    for (size_t i = 0; i < size; ++i) {
      if (value[i] == '"') {
        *out += "&quot;";
      } else {
        *out += value[i];
      }
    }
    *out += '"';
  }
}

// True when URI escaping with the library's list of kept characters leaves `value` as it is.
bool UriUnchanged(const std::string& value, size_t from) {
  for (size_t i = from; i < value.size(); ++i) {
    const char c = value[i];
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) continue;
    if (c == 0 || std::strchr("-_.!~*'()@/:=?;#%&,+<>", c) == nullptr) return false;
  }
  return true;
}

bool AppendAttribute(std::string* out, xmlAttrPtr attribute, NameInfo* names) {
  if (attribute->ns != nullptr) return false;
  *out += ' ';
  *out += Text(attribute->name);
  if (attribute->children == nullptr || names->Boolean(attribute->name)) return true;
  std::string value;
  for (xmlNodePtr part = attribute->children; part != nullptr; part = part->next) {
    if (part->type != XML_TEXT_NODE || part->content == nullptr) return false;
    if (!AppendEscaped(&value, part->content, true)) return false;
  }
  *out += '=';
  const xmlNodePtr element = attribute->parent;
  const bool uri = element != nullptr && element->ns == nullptr &&
                   (CaseEqual(attribute->name, "href") || CaseEqual(attribute->name, "action") ||
                    CaseEqual(attribute->name, "src") ||
                    (CaseEqual(attribute->name, "name") && CaseEqual(element->name, "a")));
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

bool AppendNode(std::string* out, xmlNodePtr node, NameInfo* names) {
  switch (node->type) {
    case XML_ELEMENT_NODE: {
      if (node->ns != nullptr || node->nsDef != nullptr) return false;
      const htmlElemDesc* info = names->Tag(node->name);
      *out += '<';
      *out += Text(node->name);
      for (xmlAttrPtr attribute = node->properties; attribute != nullptr; attribute = attribute->next) {
        if (!AppendAttribute(out, attribute, names)) return false;
      }
      if (info != nullptr && info->empty) {
        *out += '>';  // an empty element's children are not written
        return true;
      }
      if (node->children == nullptr) {
        if (info != nullptr && info->saveEndTag != 0 && !CaseEqual(node->name, "html") &&
            !CaseEqual(node->name, "body")) {
          *out += '>';
        } else {
          *out += "></";
          *out += Text(node->name);
          *out += '>';
        }
        return true;
      }
      *out += '>';
      for (xmlNodePtr child = node->children; child != nullptr; child = child->next) {
        if (!AppendNode(out, child, names)) return false;
      }
      *out += "</";
      *out += Text(node->name);
      *out += '>';
      return true;
    }
    case XML_TEXT_NODE: {
      if (node->content == nullptr) return true;
      const bool raw = (node->name != nullptr && std::strcmp(Text(node->name), "textnoenc") == 0) ||
                       (node->parent != nullptr &&
                        (CaseEqual(node->parent->name, "script") || CaseEqual(node->parent->name, "style")));
      if (!raw) return AppendEscaped(out, node->content, false);
      *out += Text(node->content);
      return true;
    }
    case XML_COMMENT_NODE:
      if (node->content != nullptr) {
        *out += "<!--";
        *out += Text(node->content);
        *out += "-->";
      }
      return true;
    default:
      return false;
  }
}

void AppendDocumentType(std::string* out, xmlDtdPtr dtd) {
  *out += "<!DOCTYPE ";
  *out += Text(dtd->name);
  if (dtd->ExternalID != nullptr) {
    *out += " PUBLIC ";
    AppendQuoted(out, Text(dtd->ExternalID), std::strlen(Text(dtd->ExternalID)));
    if (dtd->SystemID != nullptr) {
      *out += ' ';
      AppendQuoted(out, Text(dtd->SystemID), std::strlen(Text(dtd->SystemID)));
    }
  } else if (dtd->SystemID != nullptr && xmlStrcmp(dtd->SystemID, BAD_CAST "about:legacy-compat") != 0) {
    *out += " SYSTEM ";
    AppendQuoted(out, Text(dtd->SystemID), std::strlen(Text(dtd->SystemID)));
  }
  *out += ">\n";
}

}  // namespace

bool WriteHtmlResult(xsltStylesheetPtr style, xmlDocPtr result, std::string* out) {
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
  for (xmlNodePtr node = result->children; node != nullptr; node = node->next) {
    if (node->type == XML_DTD_NODE) {
      AppendDocumentType(out, reinterpret_cast<xmlDtdPtr>(node));
    } else if (!AppendNode(out, node, &names)) {
      return false;
    }
  }
  *out += '\n';
  return true;
}

}  // namespace zb::render
