/*
 * Turns errors into numbered lines of a text log, screen pictures and message boxes.
 * ReportException classifies the error, writes its line and uses the line's number to name the
 * picture, then shows the box. ReportAssertion hands its text to a callback that writes to the
 * same log file. Both hold the mutex while writing, but the box is shown without it, so other
 * threads can still report while it is open.
 */
#include "termmanager/core/exception_log.h"

#include <cxxabi.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <ios>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <typeinfo>

#include "platform/files.h"
#include "shared/gbk.h"
#include "shared/local_time.h"

namespace termmanager {
namespace fs = std::filesystem;

namespace {

std::string Demangle(const char* name) {
  int status = 0;
  // __cxa_demangle allocates its result with malloc, hence std::free as the deleter. If it fails,
  // the raw name is used.
  std::unique_ptr<char, void (*)(void*)> plain(abi::__cxa_demangle(name, nullptr, nullptr, &status),
                                               std::free);
  std::string text = status == 0 && plain ? plain.get() : name;
  // The library's inline namespace says nothing to the operator.
  for (std::size_t at; (at = text.find("__cxx11::")) != std::string::npos;) text.erase(at, 9);
  return text;
}

ErrorBox Box(const char* text) {
  return {true, "错误", text};
}

// The message table, in the order the kinds are tested. The first build's kinds without a counterpart here
// (OLE, access violation, database) cannot occur: no OLE, a bad access ends the process, no database.
ErrorDescription Classify(const std::exception& e) {
  // typeid on the reference yields the thrown type, not std::exception. A std::runtime_error with
  // the message "x" matches no kind below and gets the information text "std::runtime_error:x".
  ErrorDescription d{Demangle(typeid(e).name()), e.what(), {}};
  if (dynamic_cast<const std::domain_error*>(&e) || dynamic_cast<const std::overflow_error*>(&e) ||
      dynamic_cast<const std::underflow_error*>(&e)) {
    d.box = Box("除数不能为零!");
  } else if (dynamic_cast<const fs::filesystem_error*>(&e) ||
             dynamic_cast<const std::ios_base::failure*>(&e)) {
    d.box = Box("文件不能打开!");
  } else if (dynamic_cast<const std::invalid_argument*>(&e) || dynamic_cast<const std::bad_cast*>(&e)) {
    d.box = Box("非法的类型转换!");
  } else if (dynamic_cast<const std::out_of_range*>(&e)) {
    d.box = Box("数组的下标越界!");
  } else {
    d.box = {false, "", d.class_name + ":" + d.message};
  }
  return d;
}

// An entry must stay on one line because AppendLine derives its number from the lines in the file.
std::string OneLine(std::string text) {
  for (char& c : text)
    if (c == '\r' || c == '\n') c = ' ';
  return text;
}

bool HoldsMoreThanBlanks(std::string_view line) {
  return line.find_first_not_of(" \t\r") != std::string_view::npos;
}

}  // namespace

// Rethrowing is the way to get at the type behind an exception_ptr. A null pointer skips the throw
// and ends at the "unknown" result.
ErrorDescription DescribeError(std::exception_ptr error) {
  try {
    if (error) std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return Classify(e);
  } catch (...) {
    // This call works only inside a handler and may return null for a foreign exception. A thrown
    // int gives the class name "int" and the text "int:".
    const std::type_info* type = abi::__cxa_current_exception_type();
    ErrorDescription d{type ? Demangle(type->name()) : "unknown", "", {}};
    d.box = {false, "", d.class_name + ":"};
    return d;
  }
  return {"unknown", "", {false, "", "unknown:"}};
}

ExceptionLog::ExceptionLog(fs::path program_file, EntryWriter write_entry, BoxShower show_box,
                           std::function<std::tm()> local_time)
    : program_file_(std::move(program_file)),
      write_entry_(std::move(write_entry)),
      show_box_(std::move(show_box)),
      local_time_(std::move(local_time)) {
  // A program file manager.exe gives the log manager.txt, and its third entry the picture
  // manager3.JPG.
  log_file_ = program_file_;
  log_file_.replace_extension(".txt");
}

fs::path ExceptionLog::PictureFile(int number) const {
  return program_file_.parent_path() / (program_file_.stem().string() + std::to_string(number) + ".JPG");
}

// A supplied clock returns std::tm, which has no fraction of a second, so `milliseconds` has no
// effect with it.
std::string ExceptionLog::Stamp(bool milliseconds) const {
  if (!local_time_)
    return shared::FormatLocalTime(milliseconds ? "%Y-%m-%d %H:%M:%S.%f" : "%Y-%m-%d %H:%M:%S");
  return shared::FormatLocalTime("%Y-%m-%d %H:%M:%S", local_time_());
}

// The number is one more than the count of non-blank lines. Ini lines in the file count too, so
// numbers rise but need not be consecutive. Takes the mutex, which is not recursive, so the caller
// must not hold it.
int ExceptionLog::AppendLine(const std::string& text) {
  std::lock_guard lock(mutex_);
  int number = 1;
  std::error_code ec;
  if (fs::exists(log_file_, ec)) {
    const auto bytes = platform::ReadWholeFile(log_file_);
    // A log that exists but cannot be read gives no entry, since its next number is unknown.
    if (!bytes) return 0;
    for (const std::string& line : platform::SplitLines(*bytes))
      if (HoldsMoreThanBlanks(line)) ++number;
  }
  char head[16];
  std::snprintf(head, sizeof head, "%5d", number);
  std::string line = std::string(head) + " " + Stamp() + " " + shared::Utf8ToGbk(text);
  // Binary mode writes the CR LF and the GBK bytes exactly as given.
  std::ofstream out(log_file_, std::ios::binary | std::ios::app);
  if (!out) return 0;
  out << line << "\r\n";
  out.flush();
  return out ? number : 0;
}

ExceptionLog::Outcome ExceptionLog::ReportException(std::exception_ptr error, const Screen& screen) {
  const ErrorDescription d = DescribeError(error);
  std::string text;
  if (screen.active_caption) text = screen.active_caption->empty() ? "无标题" : *screen.active_caption;
  text = OneLine(text + " " + d.class_name + " " + d.message);

  Outcome outcome;
  outcome.number = AppendLine(text);
  if (outcome.number == 0)
    std::cerr << "exception log " << log_file_.string() << " not written: " << text << '\n';

  bool expected = false;
  // The exchange tests and sets the flag in one step. The line is already written by now, so a
  // later error loses only its picture and box.
  if (!box_open_.compare_exchange_strong(expected, true)) return outcome;  // a box is open already

  // Without an entry number there is no name for the picture. It is taken before the box opens, so
  // the box does not cover the screen in it.
  if (outcome.number > 0 && screen.picture) {
    if (const auto jpeg = screen.picture()) {
      std::lock_guard lock(mutex_);
      outcome.pictured =
          platform::WriteFileAtomic(PictureFile(outcome.number), *jpeg, platform::Durability::kTransient);
      if (!outcome.pictured)
        std::cerr << "screen picture " << PictureFile(outcome.number).string() << " not written\n";
    }
  }
  if (show_box_) show_box_(d.box);
  outcome.boxed = true;
  box_open_ = false;
  return outcome;
}

void ExceptionLog::ReportAssertion(const std::string& message, const std::string& source_file, int line) {
  const std::string value =
      message + " " + fs::path(source_file).filename().string() + "--" + std::to_string(line);
  // Taken before the stamp so that comparing and updating the last stamp is one step. Three
  // reports with the stamp K get the keys K, K#2 and K#3, because the stored stamp stays K without
  // a suffix.
  std::lock_guard lock(mutex_);
  std::string key = Stamp(true);
  if (key == last_assertion_stamp_) {
    key += "#" + std::to_string(++same_stamp_count_);
  } else {
    last_assertion_stamp_ = key;
    same_stamp_count_ = 1;
  }
  if (write_entry_) write_entry_(shared::Utf8ToGbk(value), key, log_file_, program_file_.string());
}

}  // namespace termmanager
