/*
 * Wraps pugixml for reading requests and building replies whose texts are GBK bytes. Parse or
 * Create fills the one pugixml document, and the XmlNode values handed out are handles into it, so
 * they stop being usable when the document is reset or destroyed. The free functions work on such
 * handles and lean on pugixml's null nodes: a lookup that finds nothing gives an empty result
 * instead of an error. The text readers share ForEachTextNode, which walks a subtree without
 * recursion.
 */
#include "gateway/core/request_path/xml_doc.h"

#include <map>
#include <sstream>

#include "shared/gbk.h"

namespace gateway {

namespace {

// Plain UTF-8 handling copies the bytes untouched, which is what GBK text needs. The default options skip
// any DOCTYPE without processing it; pugixml resolves no entities beyond the five predefined ones and
// character references.
constexpr unsigned kParseOptions = pugi::parse_default | pugi::parse_declaration;

// Collects in memory what pugixml writes; the output may arrive in several pieces, so write
// appends.
struct StringWriter final : pugi::xml_writer {
  std::string text;
  void write(const void* data, std::size_t size) override {
    text.append(static_cast<const char*>(data), size);
  }
};

// Counts element children only, so blanks, text and comments between them do not shift the
// positions. In <r><a/>text<b/></r>, n = 2 gives b. The type test stands before --n so that other
// nodes leave the count alone.
XmlNode NthElement(XmlNode node, int n) {
  if (!node || n < 1) return {};
  for (XmlNode child : node.children()) {
    if (child.type() == pugi::node_element && --n == 0) return child;
  }
  return {};
}

// Joins the text of the whole subtree, not just the direct children: <a>x<b>y</b></a> gives "xy".
std::string TextOf(XmlNode node) {
  std::string out;
  ForEachTextNode(node, [&out](XmlNode text) { out += text.value(); });
  return out;
}

}  // namespace

// For <a>x<b>y</b>z</a> with a as `node`, the visits are x, y, z: after y the walk climbs to b and
// goes on with its sibling z, and after z it climbs to a and ends. The next step is taken from the
// visited node, so `visit` must not remove it from the tree.
void ForEachTextNode(XmlNode node, const std::function<void(XmlNode)>& visit) {
  if (!node) return;
  XmlNode current = node.first_child();
  while (current) {
    const pugi::xml_node_type type = current.type();
    if (type == pugi::node_pcdata || type == pugi::node_cdata) visit(current);
    if (type == pugi::node_element && current.first_child()) {
      current = current.first_child();
      continue;
    }
    // Up until a node with a next sibling, never above `node`.
    while (current != node && !current.next_sibling()) current = current.parent();
    // This test must come before the step to the sibling, or the walk would run on into the
    // siblings of `node`.
    if (current == node) break;
    current = current.next_sibling();
  }
}

namespace {

// What is wrong with a request that is no XML, for the memo and the daily log (GBK).
std::string ParseFailure(const pugi::xml_parse_result& result) {
  static const std::map<pugi::xml_parse_status, const char*> kWhat = {
      {pugi::status_out_of_memory, "内存不足"},
      {pugi::status_unrecognized_tag, "无法识别的标记"},
      {pugi::status_bad_pi, "处理指令有误"},
      {pugi::status_bad_comment, "注释有误"},
      {pugi::status_bad_cdata, "CDATA 段有误"},
      {pugi::status_bad_doctype, "文档类型声明有误"},
      {pugi::status_bad_pcdata, "文本有误"},
      {pugi::status_bad_start_element, "开始标记有误"},
      {pugi::status_bad_attribute, "属性有误"},
      {pugi::status_bad_end_element, "结束标记有误"},
      {pugi::status_end_element_mismatch, "结束标记与开始标记不符"},
      {pugi::status_no_document_element, "没有根元素"},
  };
  // A status missing from the table still gives a message, with the general wording and the byte
  // offset.
  const auto it = kWhat.find(result.status);
  return shared::Utf8ToGbk(std::string("XML 格式错误：") + (it != kWhat.end() ? it->second : "无法解析") +
                           "（第 " + std::to_string(result.offset) + " 字节）");
}

}  // namespace

void XmlDoc::Parse(std::string_view bytes) {
  // The encoding is passed explicitly so that pugixml neither guesses it from the bytes nor
  // follows the declaration.
  const pugi::xml_parse_result result =
      doc_.load_buffer(bytes.data(), bytes.size(), kParseOptions, pugi::encoding_utf8);
  if (!result) {
    // A failed load can leave a partial tree. The reset drops it, so Empty() holds after the
    // throw; `result` is a separate value and keeps its status and offset.
    doc_.reset();
    throw XmlError(ParseFailure(result));
  }
  if (!Root()) throw XmlError(shared::Utf8ToGbk("XML 格式错误：没有根元素"));
}

// Drops the earlier content, which invalidates all nodes taken from this document before.
XmlNode XmlDoc::Create(std::string_view encoding, std::string_view root_name) {
  doc_.reset();
  XmlNode decl = doc_.append_child(pugi::node_declaration);
  decl.append_attribute("version") = "1.0";
  if (!encoding.empty()) decl.append_attribute("encoding") = std::string(encoding).c_str();
  // The temporary string supplies the terminating zero that a string_view need not have; pugixml
  // copies the name.
  return doc_.append_child(std::string(root_name).c_str());
}

XmlNode XmlDoc::Root() const {
  return doc_.document_element();
}

std::string XmlDoc::DeclaredEncoding() const {
  // The declaration is a node only because kParseOptions includes parse_declaration. An empty
  // document gives a null node here, whose type fails the test as well.
  XmlNode first = doc_.first_child();
  if (first.type() != pugi::node_declaration) return {};
  return first.attribute("encoding").value();
}

void XmlDoc::SetDeclaredEncoding(std::string_view encoding) {
  XmlNode first = doc_.first_child();
  if (first.type() != pugi::node_declaration) {
    // XML allows the declaration only at the very start, hence prepend, and wants version ahead of
    // encoding.
    first = doc_.prepend_child(pugi::node_declaration);
    first.append_attribute("version") = "1.0";
  }
  pugi::xml_attribute attr = first.attribute("encoding");
  if (!attr) attr = first.append_attribute("encoding");
  attr = std::string(encoding).c_str();
}

std::string XmlDoc::Serialize() const {
  StringWriter writer;
  doc_.save(writer, "   ", pugi::format_indent, pugi::encoding_utf8);
  // A member of a local is not moved implicitly on return; without std::move the whole text would
  // be copied.
  return std::move(writer.text);
}

XmlNode AddChildText(XmlNode node, std::string_view name, std::string_view text) {
  XmlNode child = node.append_child(std::string(name).c_str());
  // With empty text the element stays without children, which suits callers that only want to hang
  // attributes or child elements on it.
  if (!text.empty()) child.text() = std::string(text).c_str();
  return child;
}

std::string ChildText(XmlNode node, int n) {
  return TextOf(NthElement(node, n));
}
XmlNode ChildNode(XmlNode node, int n) {
  return NthElement(node, n);
}

std::string ChildAttr(XmlNode node, int n, std::string_view name) {
  // A missing element or attribute passes through as a null handle, whose value is the empty
  // string.
  return NthElement(node, n).attribute(std::string(name).c_str()).value();
}

std::string NamedChildText(XmlNode node, std::string_view name) {
  if (!node) return {};
  return TextOf(node.child(std::string(name).c_str()));
}

std::string AttrText(XmlNode node, std::string_view name) {
  return node.attribute(std::string(name).c_str()).value();
}

}  // namespace gateway
