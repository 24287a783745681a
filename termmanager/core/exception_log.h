// The manager's one place for unexpected errors. An error that escapes a window-thread handler becomes a
// numbered, time-stamped line in <program>.txt, a small JPEG of the screen beside it and a short message
// chosen by the error's kind; errors the serial worker and the port code catch become ini entries in the
// same file. One lock serialises both writers.
#pragma once

#include <atomic>
#include <ctime>
#include <exception>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace termmanager {

// What the operator is shown for an error.
struct ErrorBox {
  bool error_icon = true;  // false: an information box with an OK button
  std::string title;       // UTF-8
  std::string text;        // UTF-8
};

struct ErrorDescription {
  std::string class_name;  // e.g. "std::out_of_range"
  std::string message;     // what(); empty for an error that is no std::exception
  ErrorBox box;
};

// The class name, message and box of `error` by the first kind in the message table it belongs to.
ErrorDescription DescribeError(std::exception_ptr error);

inline constexpr int kExceptionPictureQuality = 20;

class ExceptionLog {
 public:
  // The window thread's view at the time of the error.
  struct Screen {
    std::optional<std::string> active_caption;  // nullopt: no window active; "" for a window without one
    // The whole primary screen as JPEG bytes; nullopt when there is no screen. Called without the lock.
    std::function<std::optional<std::string>()> picture;
  };
  // Writes key = value into the ini section of the log file (the program's full path); never throws.
  using EntryWriter = std::function<void(const std::string& value, const std::string& key,
                                         const std::filesystem::path& log_file, const std::string& section)>;
  // Shows the box and returns when the operator closed it (modal); called without the lock.
  using BoxShower = std::function<void(const ErrorBox&)>;

  // `program_file`: the executable; the log is its name with ".txt", the pictures <name><n>.JPG beside it.
  ExceptionLog(std::filesystem::path program_file, EntryWriter write_entry, BoxShower show_box,
               std::function<std::tm()> local_time = {});

  struct Outcome {
    int number = 0;      // entry number written; 0 when the line could not be written
    bool boxed = false;  // the message was shown
    bool pictured = false;
  };
  // Window thread. While a box of an earlier error is open the error only gets its line: a repeating fault
  // can neither nest boxes nor flood the disk with pictures.
  Outcome ReportException(std::exception_ptr error, const Screen& screen);
  // Any thread: value "<message> <file without folder>--<line>" under the key of the current time, with
  // milliseconds so that two reports of one second both stay. A report in the same millisecond as the one
  // before gets the time and "#2", "#3", ...: an ini key written again would replace the earlier report.
  void ReportAssertion(const std::string& message, const std::string& source_file, int line);

  // The window layer's box (set once, before errors can occur).
  void SetBoxShower(BoxShower show_box) { show_box_ = std::move(show_box); }
  const std::filesystem::path& log_file() const { return log_file_; }
  std::filesystem::path PictureFile(int number) const;

 private:
  int AppendLine(const std::string& text);  // 0 on failure
  std::string Stamp(bool milliseconds = false) const;

  std::filesystem::path program_file_;
  std::filesystem::path log_file_;
  EntryWriter write_entry_;
  BoxShower show_box_;
  std::function<std::tm()> local_time_;
  std::mutex mutex_;
  std::string last_assertion_stamp_;  // under mutex_
  int same_stamp_count_ = 0;          // reports under last_assertion_stamp_ so far
  std::atomic<bool> box_open_{false};
};

}  // namespace termmanager
