// The directory web service on loopback, for tests, benchmarks and trying the report service by hand.
// Without a script it acts as a small directory: /GetIp.aspx answers the caller's address, /PostUpdate.aspx
// records it for a known account ("1", else "-4" or "-2"), /GetIpfordogid.aspx reads it back. A script
// replaces the answers of a path, call by call.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace directory_sim {

struct Answer {
  int status = 200;
  std::string body;  // bytes as sent (GBK)
  std::chrono::milliseconds delay{
      0};             // waits this long before answering (a hang, when longer than the client waits)
  bool drop = false;  // closes the connection in the middle of the answer
};

struct RequestRecord {
  std::string request_line;  // "GET /PostUpdate.aspx?dogid=... HTTP/1.1", as received
  std::vector<std::pair<std::string, std::string>> headers;
  std::string path;
};

class DirectorySim {
 public:
  DirectorySim();
  ~DirectorySim();
  DirectorySim(const DirectorySim&) = delete;
  DirectorySim& operator=(const DirectorySim&) = delete;

  // Listens on 127.0.0.1 (`port` 0: any free port). False when the port cannot be bound.
  bool Start(int port = 0);
  // Stops listening; a hanging answer is cut short. Connections are then refused.
  void Stop();
  int port() const { return port_; }
  std::string base_address() const;

  // The answers of `path` for its next calls, in order; when they are used up the last one stays.
  void Script(const std::string& path, std::vector<Answer> answers);
  void AddAccount(const std::string& dogid, const std::string& pass);
  // Receives each log line (UTF-8 where the bytes allow).
  void SetLog(std::function<void(const std::string&)> log);

  std::vector<RequestRecord> requests() const;
  int CallsOf(const std::string& path) const;
  void ClearRequests();

 private:
  void Handle(const httplib::Request& request, httplib::Response& response);
  Answer Scripted(const std::string& path, int call, bool* found);
  Answer Directory(const httplib::Request& request);

  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::condition_variable stop_cv_;
  bool stopping_ = false;
  std::map<std::string, std::vector<Answer>> scripts_;
  std::map<std::string, std::string> accounts_;   // dogid -> pass
  std::map<std::string, std::string> addresses_;  // dogid -> recorded address
  std::vector<RequestRecord> requests_;
  std::function<void(const std::string&)> log_;
};

}  // namespace directory_sim
