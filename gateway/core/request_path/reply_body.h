// The children of a reply's data element, for replies of thousands of rows (the table queries). They are
// written straight as text, byte for byte as XmlDoc::Serialize would write the same elements at the data
// element's depth, and the protocol object splices the text into the serialised envelope. A document of
// 3000 dish rows costs several times more to build and serialise than the rest of the request.
//
// The same calls can build the elements in the reply document instead (AppendTo), the way every other
// reply is built; the tests hold the two forms against each other.
#pragma once

#include <string>
#include <string_view>

#include "gateway/core/request_path/xml_doc.h"

namespace gateway {

class ReplyBody {
 public:
  // Elements from here on go into `data` (a node of the reply document) instead of the text.
  void AppendTo(XmlNode data) { document_ = data; }
  bool InDocument() const { return !document_.empty(); }

  // One element: Open, any Attribute calls, then Close with its text (none: an empty element). Values are
  // GBK bytes, taken up to a zero byte as the document takes them.
  void Open(std::string_view name);
  void Attribute(std::string_view name, std::string_view value);
  void Close(std::string_view text = {});
  // An element with only a text.
  void Element(std::string_view name, std::string_view text) {
    Open(name);
    Close(text);
  }

  // The elements written as text, each on a line of its own.
  const std::string& Text() const { return text_; }
  bool Empty() const { return text_.empty(); }
  // Drops everything written (the text keeps its buffer for the next reply), and writes into the text again.
  void Clear();
  // Gives the text's buffer back when it is large (a table of megabytes must not hold its memory until the
  // next query).
  void ReleaseLarge();

 private:
  std::string text_;
  std::string name_;  // of the element open
  XmlNode document_;
  XmlNode open_;
};

// A serialised reply cut where a body goes: at the end of the data element's children (the root's last
// child). head + body + tail is the reply with the body's elements in it.
struct ReplyEnvelope {
  std::string head;
  std::string tail;
};
ReplyEnvelope SplitForBody(std::string serialized);

}  // namespace gateway
