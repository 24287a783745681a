// A thin layer over pugixml for the handheld protocol. Texts are GBK bytes: requests are parsed byte for byte
// whatever their declaration names, so element texts reach the handlers as GBK. No DTD is processed and no
// external entity is ever resolved.
#pragma once

#include <functional>
#include <pugixml.hpp>
#include <stdexcept>
#include <string>
#include <string_view>

namespace gateway {

using XmlNode = pugi::xml_node;

class XmlDoc {
 public:
  // Parses `bytes` as they are. Throws XmlError when the text is not well-formed XML.
  void Parse(std::string_view bytes);
  // A new document: declaration naming `encoding` (omitted when empty) and a root element `root_name`.
  XmlNode Create(std::string_view encoding, std::string_view root_name);
  XmlNode Root() const;
  // The encoding named by the declaration; empty when there is none.
  std::string DeclaredEncoding() const;
  void SetDeclaredEncoding(std::string_view encoding);
  // Indented text of the document (three blanks per level), bytes as stored.
  std::string Serialize() const;
  bool Empty() const { return Root().empty(); }

 private:
  pugi::xml_document doc_;
};

class XmlError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Positions count from 1; missing nodes give empty results.
// Calls `visit` for every text and CDATA node below `node`, in document order. Iterative: a request may nest
// elements far deeper than the stack would allow for a recursive walk.
void ForEachTextNode(XmlNode node, const std::function<void(XmlNode)>& visit);

XmlNode AddChildText(XmlNode node, std::string_view name, std::string_view text);
std::string ChildText(XmlNode node, int n);
XmlNode ChildNode(XmlNode node, int n);
std::string ChildAttr(XmlNode node, int n, std::string_view name);
std::string NamedChildText(XmlNode node, std::string_view name);
std::string AttrText(XmlNode node, std::string_view name);

}  // namespace gateway
