// TPDAClient: the one protocol object. It parses a handheld's request, decodes a tablet's command, dispatches
// it to its handler (core/command_handlers.h) and builds the reply. Used only under the request lock.
//
// Texts are GBK bytes throughout (request texts, request and reply lines, log text, error messages).
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "gateway/core/request_path/command_handlers.h"
#include "gateway/core/request_path/gateway_context.h"
#include "gateway/core/request_path/reply_body.h"
#include "gateway/core/request_path/xml_doc.h"

namespace gateway {

// The scrambler of tablet traffic with an explicit key text (the protocol object passes its setting).
std::string ScrambleText(std::string_view text, std::string_view key, std::string_view key_text);
std::string UnscrambleText(std::string_view text, std::string_view key, std::string_view key_text);

// The serialised text, read as one text from `pieces`, with the indentation taken out: every run of 9, 6 or
// 3 blanks right before "<" is dropped, looking first for 9, then 6, then 3 at each position.
std::string RemoveIndentation(std::initializer_list<std::string_view> pieces);

class TPDAClient {
 public:
  explicit TPDAClient(GatewayContext& context, CommandTables tables = {});

  // --- used by the exchange ---------------------------------------------------------------------------
  // True when the reply is finished; false when the request lines must go to the back office.
  // Throws XmlError for a request that is not XML.
  bool ProcessRequest(std::string_view request);
  // After the reply lines are loaded; always finishes a reply.
  void ProcessBackOfficeReply();
  // The finished reply with the indentation removed.
  const std::string& ReplyText() const { return reply_text_; }
  // The same, moved out (the exchange sends it; a reply can be megabytes).
  std::string TakeReplyText();
  // True when the finished reply was serialised as UTF-8 (declared so), not GBK.
  bool ReplyIsUtf8() const { return reply_utf8_; }
  void SetPeerAddress(std::string address) { peer_address_ = std::move(address); }
  const std::string& PeerAddress() const { return peer_address_; }
  void SetReplyLines(std::vector<std::string> lines) { reply_lines_ = std::move(lines); }

  // --- the request, for handlers ----------------------------------------------------------------------
  XmlNode RequestRoot() const { return request_.Root(); }
  XmlNode DataNode() const;  // the root's first child element
  // Child n (from 1) of the data element, or the data element's child named `name`; empty when missing.
  std::string Child(int n) const;
  std::string Param(std::string_view name) const;
  const std::string& Uid() const { return uid_; }
  const std::string& RawCommand() const { return raw_command_; }
  const std::string& CommandName() const { return command_; }
  const std::string& Dev() const { return dev_; }
  const std::string& Seq() const { return seq_; }
  int LanType() const { return lantype_; }  // -1 when absent, else 1
  bool IsTablet() const { return tablet_; }
  const std::string& DeviceName() const { return device_name_; }
  // Device name, or with `lantype` the name cut/padded to 4 bytes + "   1".
  const std::string& TerminalField() const { return terminal_field_; }

  // --- the request half's output ----------------------------------------------------------------------
  std::vector<std::string>& RequestLines() { return request_lines_; }
  // Line 1 of a request: `op_code` in 5 columns + the device name (or the terminal field).
  std::string Header(std::string_view op_code) const;
  std::string TerminalHeader(std::string_view op_code) const;
  void SetExpectedReplyCode(std::string code) { expected_code_ = std::move(code); }
  const std::string& ExpectedReplyCode() const { return expected_code_; }
  std::string& LogText() { return log_text_; }
  void SetLogText(std::string text) { log_text_ = std::move(text); }
  // Bytes sent as they are instead of the reply text (the file command).
  std::string& RawReply() { return raw_reply_; }

  // --- replies --------------------------------------------------------------------------------------------
  // The reply's `data` element. A request half that calls it answers at once (no back-office request);
  // local handlers get it set before they are called.
  XmlNode ReplyElement();
  bool HasReplyElement() const { return reply_set_; }
  // The reply's data element children written as text (the table queries' thousands of rows); they follow
  // any children of ReplyElement. Sets the reply as ReplyElement does.
  ReplyBody& ReplyRows();
  // The reference form: ReplyRows builds its elements in the reply document like every other reply.
  void BuildRowsInDocument(bool on) { rows_in_document_ = on; }
  // Replaces the reply by a ready-made reply document (the menu query's caip.dat); its bytes are sent in
  // the document's own encoding. Throws XmlError when it is not XML.
  void ReplaceReplyDocument(std::string_view document);
  // Line n (from 1) of R1.TXT; line 1 is the reply's header. Empty beyond the last line.
  std::string ReplyLine(int n) const;
  const std::vector<std::string>& ReplyLines() const { return reply_lines_; }
  // The reply code of line 1 that the reply half is dispatched on.
  const std::string& ReplyCode() const { return reply_code_; }

  void SetErrorReply(std::string_view message);
  void ErrorReplyWithCode(int code);
  void FinishReply();

  // Scrambler of tablet traffic; the key text setting is shared with the tablet applications.
  std::string ScrambleText(std::string_view text, std::string_view key) const;
  std::string UnscrambleText(std::string_view text, std::string_view key) const;

  GatewayContext& Context() { return context_; }
  const GatewaySettings& Settings() const { return context_.settings; }

 private:
  void ReadEnvelope();
  void DecodeCommand();
  void NewReplyDocument(std::string_view encoding);
  void ClearReplyData();
  void Dispatch();
  void DispatchReply(const std::string& code);

  GatewayContext& context_;
  CommandTables tables_;
  XmlDoc request_;
  XmlDoc reply_;
  XmlNode reply_data_;
  ReplyBody reply_rows_;
  bool rows_in_document_ = false;
  bool reply_set_ = false;
  std::string uid_, raw_command_, command_, seq_, dev_;
  int lantype_ = -1;
  bool tablet_ = false;
  std::string device_name_, terminal_field_;
  std::string expected_code_;
  std::string reply_code_;
  std::string log_text_;
  std::vector<std::string> request_lines_;
  std::vector<std::string> reply_lines_;
  std::string raw_reply_;
  std::string reply_encoding_;
  std::string reply_text_;
  bool reply_utf8_ = false;
  std::string peer_address_;
};

}  // namespace gateway
