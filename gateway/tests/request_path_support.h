// Shared pieces of the request path tests: a temporary program folder, a device directory and an event sink
// that record, and a command table whose handlers stand in for the real ones.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "gateway/core/request_path/command_handlers.h"
#include "gateway/core/request_path/daily_log.h"
#include "gateway/core/request_path/gateway_context.h"
#include "gateway/core/request_path/pda_client.h"
#include "gateway/core/request_path/text_helpers.h"
#include "platform/files.h"
#include "shared/gbk.h"
#include "testsupport/temp_folder.h"

namespace gateway::test {

namespace fs = std::filesystem;

class FakeDevices final : public DeviceDirectory {
 public:
  std::map<std::string, std::string> names;
  std::map<std::string, std::shared_ptr<const std::string>> last_replies;
  std::string DeviceName(const std::string& uid) override {
    auto it = names.find(uid);
    return it == names.end() ? std::string() : it->second;
  }
  std::shared_ptr<const std::string> LastReply(const std::string& uid) override {
    std::lock_guard lock(mutex_);
    auto it = last_replies.find(uid);
    return it == last_replies.end() ? nullptr : it->second;
  }
  void StoreLastReply(const std::string& uid, std::shared_ptr<const std::string> text) override {
    std::lock_guard lock(mutex_);
    last_replies[uid] = std::move(text);
  }

 private:
  std::mutex mutex_;
};

class RecordingEvents final : public GatewayEvents {
 public:
  void MemoLine(Memo memo, const std::string& line) override {
    std::lock_guard lock(mutex_);
    (memo == Memo::kUpper ? upper : lower).push_back(line);
  }
  void ConnectionRowAdded(int row, const std::string& peer) override {
    std::lock_guard lock(mutex_);
    rows.push_back("add " + std::to_string(row) + " " + peer);
    changed_.notify_all();
  }
  void ConnectionRowActive(int row, bool active) override {
    std::lock_guard lock(mutex_);
    rows.push_back((active ? "on " : "off ") + std::to_string(row));
    changed_.notify_all();
  }
  // Connection threads report on their own time: wait for the row changes before looking.
  std::vector<std::string> WaitRows(std::size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(10), [&] { return rows.size() >= count; });
    return rows;
  }
  void ClockText(const std::string&) override {}
  bool ShowLog() const override { return true; }
  void EndProgram() override { ended = true; }

  std::vector<std::string> Upper() {
    std::lock_guard lock(mutex_);
    return upper;
  }
  std::vector<std::string> Rows() {
    std::lock_guard lock(mutex_);
    return rows;
  }
  std::atomic<bool> ended{false};

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> upper, lower, rows;
};

// Handlers standing in for the real ones: an order that asks the back office (DC), a login carrying a
// password in line 2 (DL), a card read with the card password in line 3 (ZTDK), and a local answer.
inline void TestOrderRequest(TPDAClient& c) {
  c.RequestLines() = {c.Header("DC"), PadRight(c.Child(1), 10)};
  c.SetExpectedReplyCode("DC");
  c.SetLogText("order " + c.Child(1));
}
inline void TestLoginRequest(TPDAClient& c) {
  c.RequestLines() = {c.Header("DL"), "ZOV1234567 " + PadRight(c.Child(1), 5) + PadRight(c.Child(2), 8)};
  c.SetExpectedReplyCode("DL");
}
inline void TestCardRequest(TPDAClient& c) {
  c.RequestLines() = {c.Header("ZTDK"), PadRight(c.Param("cardid"), 15), c.Param("pass")};
  c.SetExpectedReplyCode("ZTDK");
}
inline void TestRebateRequest(TPDAClient& c) {
  c.RequestLines() = {c.Header("ZS")};
  c.SetExpectedReplyCode("ZS");
}
inline void TestStatusReply(TPDAClient& c) {
  AddChildText(c.ReplyElement(), "header", c.ReplyLine(1));
  AddChildText(c.ReplyElement(), "status", c.ReplyLine(2));
  c.SetLogText("status " + c.ReplyLine(2));
}
inline void TestLocal(TPDAClient& c) {
  AddChildText(c.ReplyElement(), "answer", "local");
}
inline void TestThrow(TPDAClient&) {
  throw std::runtime_error(Gbk("后台连接异常"));
}
// An error whose message quotes what the handheld sent (as an unknown UID's error does).
inline void TestThrowQuoting(TPDAClient& c) {
  throw std::runtime_error("unknown " + c.Uid() + " " + c.Child(1));
}

inline constexpr CommandEntry kTestCommands[] = {
    {"adddish", CommandKind::kAsks, TestOrderRequest, TestStatusReply},
    {"login", CommandKind::kAsks, TestLoginRequest, TestStatusReply},
    {"cardxiaof", CommandKind::kAsks, TestCardRequest, TestStatusReply},
    {"rebatedish", CommandKind::kAsks, TestRebateRequest, TestStatusReply},
    {"check", CommandKind::kLocal, TestLocal, nullptr},
    {"query", CommandKind::kLocal, TestLocal, nullptr},
    {"boom", CommandKind::kLocal, TestThrow, nullptr},
    {"quote", CommandKind::kLocal, TestThrowQuoting, nullptr},
    {"rebatexiaof", CommandKind::kLocal, EmptyReplyRequest, nullptr},
};
inline constexpr ReplyCodeEntry kTestReplyCodes[] = {
    {"DC", "adddish"}, {"DL", "login"}, {"ZTDK", "cardxiaof"}, {"ZS", "rebatedish"}, {"CPZS", "rebatedish"},
};
inline CommandTables TestTables() {
  return {kTestCommands, kTestReplyCodes};
}

// A temporary program folder with its TXT exchange folder, and WINMSG_DIR pointing into it.
class TempProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(folder / "TXT");
    env.MessagesIn(folder);
    platform::SetProgramFolderForTesting(folder);
    context.program_folder = folder;
    context.exchange_folder = folder / "TXT";
    context.devices = &devices;
    context.events = &events;
  }
  std::string ReadText(const fs::path& path) { return platform::ReadWholeFile(path).value_or(""); }

  testsupport::TempFolder temp{"gw_request"};
  testsupport::ScopedEnv env;
  const fs::path folder = temp.path();
  FakeDevices devices;
  RecordingEvents events;
  GatewayContext context;
};

inline std::string Utf8(std::string_view gbk) {
  return shared::GbkToUtf8(gbk);
}

}  // namespace gateway::test
