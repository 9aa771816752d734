#include "server/core/web/page_printer.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace zb {

namespace {

// What a byte asks of the printer, as bits: the end of a string (NUL, which has every bit, so any
// scan stops there), a byte rewritten in every piece (line feed, 0x01-0x03), a control byte (written
// as a character reference in texts), a quote and a markup character (written as entities).
constexpr uint8_t kEnd = 0x1F;
constexpr uint8_t kPiece = 0x02;
constexpr uint8_t kControl = 0x04;
constexpr uint8_t kQuote = 0x08;
constexpr uint8_t kMarkup = 0x10;

struct ByteClasses {
  uint8_t of[256] = {};
  constexpr uint8_t& At(char c) { return of[static_cast<unsigned char>(c)]; }
  constexpr ByteClasses() {
    for (int c = 1; c < 0x20; ++c) of[c] = kControl;
    At('\n') |= kPiece;
    of[0x01] |= kPiece;
    of[0x02] |= kPiece;
    of[0x03] |= kPiece;
    At('"') = kQuote;
    At('\'') = kQuote;
    At('&') = kMarkup;
    At('<') = kMarkup;
    At('>') = kMarkup;
    of[0] = kEnd;
  }
};
constexpr ByteClasses kClasses;

uint8_t ClassOf(char c) { return kClasses.of[static_cast<unsigned char>(c)]; }

// The length of the leading run of `s` whose bytes have none of `mask` (NUL always ends it).
size_t PlainRun(const char* s, uint8_t mask) {
  const char* p = s;
  while ((ClassOf(*p) & mask) == 0) ++p;
  return static_cast<size_t>(p - s);
}

const char* EntityOf(char c) {
  switch (c) {
    case '"': return "&quot;";
    case '\'': return "&apos;";
    case '&': return "&amp;";
    case '<': return "&lt;";
    default: return "&gt;";
  }
}

const char kHex[] = "0123456789ABCDEF";

// The printed text: bytes written straight into blocks (the first 16 KiB, each next one twice the
// size of the one before, so a small answer takes one small block and a large page a few), joined
// into the string once at the end: nothing is copied or cleared while the page grows.
class Output {
 public:
  explicit Output(std::string* text) : text_(*text) { NextBlock(); }

  void append(const char* data, size_t size) {
    while (size > static_cast<size_t>(end_ - at_)) {
      const size_t room = static_cast<size_t>(end_ - at_);
      std::memcpy(at_, data, room);
      at_ += room;
      data += room;
      size -= room;
      NextBlock();
    }
    std::memcpy(at_, data, size);
    at_ += size;
  }
  void append(size_t count, char c) {
    for (; count > 0; --count) *this += c;
  }
  Output& operator+=(char c) {
    if (at_ == end_) NextBlock();
    *at_++ = c;
    return *this;
  }
  Output& operator+=(const char* text) {
    append(text, std::strlen(text));
    return *this;
  }
  void Finish() {
    size_t total = 0;
    for (size_t i = 0; i < blocks_.size(); ++i) total += Used(i);
    text_.reserve(total);
    for (size_t i = 0; i < blocks_.size(); ++i) text_.append(blocks_[i].data.get(), Used(i));
  }

 private:
  struct Block {
    std::unique_ptr<char[]> data;
    size_t size;
  };

  size_t Used(size_t i) const {
    return i + 1 == blocks_.size() ? static_cast<size_t>(at_ - blocks_[i].data.get()) : blocks_[i].size;
  }
  void NextBlock() {
    const size_t size = blocks_.empty() ? 16 * 1024 : blocks_.back().size * 2;
    blocks_.push_back(Block{std::unique_ptr<char[]>(new char[size]), size});
    at_ = blocks_.back().data.get();
    end_ = at_ + size;
  }

  std::string& text_;
  std::vector<Block> blocks_;
  char* at_ = nullptr;
  char* end_ = nullptr;
};

class Writer final : public tinyxml2::XMLVisitor {
 public:
  Writer(std::string* out, bool compact) : out_(out), compact_(compact) {}

  // Joins what was printed into the text; the last call.
  void Finish() { out_.Finish(); }

  bool VisitEnter(const tinyxml2::XMLDocument& doc) override {
    entities_ = doc.ProcessEntities();
    if (doc.HasBOM()) out_ += "\xEF\xBB\xBF";
    return true;
  }

  bool VisitEnter(const tinyxml2::XMLElement& element, const tinyxml2::XMLAttribute* attribute) override {
    Seal();
    if (textDepth_ < 0 && !firstElement_ && !compact_) LineEnd(depth_);
    out_ += '<';
    AppendPiece(element.Name());
    justOpened_ = true;
    firstElement_ = false;
    ++depth_;
    for (; attribute != nullptr; attribute = attribute->Next()) {
      out_ += ' ';
      AppendPiece(attribute->Name());
      out_ += "=\"";
      AppendAttributeValue(attribute->Value());
      out_ += '"';
    }
    return true;
  }

  bool VisitExit(const tinyxml2::XMLElement& element) override {
    --depth_;
    if (justOpened_) {
      out_ += "/>";
    } else {
      if (textDepth_ < 0 && !compact_) LineEnd(depth_);
      out_ += "</";
      AppendPiece(element.Name());
      out_ += '>';
    }
    if (textDepth_ == depth_) textDepth_ = -1;
    if (depth_ == 0 && !compact_) out_ += "\r\n";
    justOpened_ = false;
    return true;
  }

  bool Visit(const tinyxml2::XMLText& text) override {
    textDepth_ = depth_ - 1;
    Seal();
    if (text.CData()) {
      out_ += "<![CDATA[";
      AppendPiece(text.Value());
      out_ += "]]>";
    } else {
      AppendText(text.Value());
    }
    return true;
  }

  bool Visit(const tinyxml2::XMLComment& comment) override { return Other("<!--", comment.Value(), "-->"); }
  bool Visit(const tinyxml2::XMLDeclaration& declaration) override {
    return Other("<?", declaration.Value(), "?>");
  }
  bool Visit(const tinyxml2::XMLUnknown& unknown) override { return Other("<!", unknown.Value(), ">"); }

 private:
  void Seal() {
    if (!justOpened_) return;
    justOpened_ = false;
    out_ += '>';
  }

  // A line end and the indentation of `depth` levels, in one piece up to 16 levels.
  void LineEnd(int depth) {
    static constexpr char kLine[] = "\r\n                                                                ";
    const size_t indent = depth > 0 ? static_cast<size_t>(depth) * 4 : 0;
    if (indent + 2 < sizeof kLine) {
      out_.append(kLine, indent + 2);
    } else {
      out_ += "\r\n";
      out_.append(indent, ' ');
    }
  }

  // A declaration, comment or unknown node: on a line of its own outside texts.
  bool Other(const char* open, const char* value, const char* close) {
    Seal();
    if (textDepth_ < 0 && !firstElement_ && !compact_) LineEnd(depth_);
    firstElement_ = false;
    out_ += open;
    AppendPiece(value);
    out_ += close;
    return true;
  }

  // A text: controls as character references, quotes and (unless the document processes no
  // entities) markup characters as entities, every other byte as it is.
  void AppendText(const char* text) {
    if (text == nullptr) return;
    const uint8_t mask = kControl | kQuote | (entities_ ? kMarkup : 0);
    for (;;) {
      const size_t run = PlainRun(text, mask);
      out_.append(text, run);
      text += run;
      const char c = *text;
      if (c == 0) return;
      if (ClassOf(c) & kControl) {
        const unsigned char b = static_cast<unsigned char>(c);
        const char ref[] = {'&', '#', 'x', kHex[b >> 4], kHex[b & 0xF], ';'};
        out_.append(ref, sizeof ref);
      } else {
        out_ += EntityOf(c);
      }
      ++text;
    }
  }

  // An attribute value: the five special characters as entities (none when the document processes
  // no entities); the runs between them are pieces of their own.
  void AppendAttributeValue(const char* value) {
    if (value == nullptr) return;
    const size_t plain = PlainRun(value, kPiece | kQuote | kMarkup);
    if (value[plain] == 0) {
      out_.append(value, plain);
      return;
    }
    if (!entities_) {
      AppendPiece(value);
      return;
    }
    for (;;) {
      const size_t run = PlainRun(value, kQuote | kMarkup);
      AppendPiece(value, run);
      value += run;
      if (*value == 0) return;
      out_ += EntityOf(*value);
      ++value;
    }
  }

  void AppendPiece(const char* data) {
    if (data == nullptr) return;
    const size_t plain = PlainRun(data, kPiece);
    if (data[plain] == 0) {
      out_.append(data, plain);
      return;
    }
    AppendPiece(data, plain + std::strlen(data + plain));
  }

  // One piece as the library printer wrote it in one call, with this form's rewriting: a line feed
  // becomes CR LF; 0x01 followed by two bytes of the same piece becomes "&#x", those two bytes and
  // ';', 0x02 "&quot;" and 0x03 "&apos;" (the bytes the printer once used as its own markers, which
  // only ever reach a piece from raw control bytes outside texts).
  void AppendPiece(const char* data, size_t size) {
    size_t run = 0;
    for (size_t i = 0; i < size; ++i) {
      const char c = data[i];
      if ((ClassOf(c) & kPiece) == 0) continue;
      out_.append(data + run, i - run);
      run = i + 1;
      if (c == '\n') {
        out_ += "\r\n";
      } else if (c == '\x01') {
        if (i + 2 < size) {
          const char ref[] = {'&', '#', 'x', data[i + 1], data[i + 2], ';'};
          out_.append(ref, sizeof ref);
          i += 2;
          run = i + 1;
        } else {
          out_ += c;
        }
      } else if (c == '\x02') {
        out_ += "&quot;";
      } else {
        out_ += "&apos;";
      }
    }
    out_.append(data + run, size - run);
  }

  Output out_;
  const bool compact_;
  bool entities_ = true;
  bool justOpened_ = false;
  bool firstElement_ = true;
  int depth_ = 0;
  int textDepth_ = -1;
};

}  // namespace

std::string PrintPage(const tinyxml2::XMLDocument& doc, bool compact) {
  std::string out;
  Writer writer(&out, compact);
  doc.Accept(&writer);
  writer.Finish();
  return out;
}

}  // namespace zb
