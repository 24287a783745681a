/*
 * Serves GET requests on loopback from scripted answers or, where a path has none, from a small
 * in-memory account directory. The server's threads enter through Handle, which records the
 * request, picks the answer under mutex_, then waits and replies with the mutex released. The
 * record of requests also serves as the call counter that steps through a script. Start binds
 * before it launches the listening thread, and Stop wakes delayed answers before it joins that
 * thread.
 */
#include "directory_sim/directory_sim.h"

#include <httplib.h>

#include <cctype>

#include "platform/http_get.h"

namespace directory_sim {
DirectorySim::DirectorySim() : server_(std::make_unique<httplib::Server>()) {
  // Headers and body go out in two writes; without this a delayed ACK holds each answer back.
  server_->set_tcp_nodelay(true);
  // The pattern matches every path, so unknown paths also reach Handle and are recorded before
  // they get their 404.
  server_->Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
    Handle(request, response);
  });
}

DirectorySim::~DirectorySim() {
  Stop();
}

bool DirectorySim::Start(int port) {
  {
    std::lock_guard lock(mutex_);
    // Cleared again so that delays work after an earlier Stop; left true, each delayed answer
    // would be abandoned at once.
    stopping_ = false;
  }
  // A failed bind leaves port_ at -1, which the check below turns into false before any thread is
  // started.
  port_ = port == 0 ? server_->bind_to_any_port("127.0.0.1")
                    : (server_->bind_to_port("127.0.0.1", port) ? port : -1);
  if (port_ <= 0) return false;
  // listen_after_bind blocks for as long as the server runs, so it needs a thread of its own.
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // Connections queue from the bind on; wait for the accept loop so that a quick Stop finds it running.
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return true;
}

void DirectorySim::Stop() {
  {
    std::lock_guard lock(mutex_);
    // Set under the mutex and before the notify, so a handler about to wait in Handle either sees
    // the flag or is woken.
    stopping_ = true;
  }
  stop_cv_.notify_all();
  server_->stop();
  // The joinable check lets Stop be called repeatedly, as happens when the destructor follows an
  // explicit Stop.
  if (thread_.joinable()) thread_.join();
}

std::string DirectorySim::base_address() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

void DirectorySim::Script(const std::string& path, std::vector<Answer> answers) {
  std::lock_guard lock(mutex_);
  scripts_[path] = std::move(answers);
}

void DirectorySim::AddAccount(const std::string& dogid, const std::string& pass) {
  std::lock_guard lock(mutex_);
  accounts_[dogid] = pass;
}

void DirectorySim::SetLog(std::function<void(const std::string&)> log) {
  std::lock_guard lock(mutex_);
  log_ = std::move(log);
}

std::vector<RequestRecord> DirectorySim::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

int DirectorySim::CallsOf(const std::string& path) const {
  std::lock_guard lock(mutex_);
  int count = 0;
  for (const auto& record : requests_) count += record.path == path;
  return count;
}

void DirectorySim::ClearRequests() {
  std::lock_guard lock(mutex_);
  requests_.clear();
}

// The caller holds mutex_. `call` counts from 0 and is capped at the last answer: with two
// answers, calls 0, 1, 2 and 3 get answers 0, 1, 1 and 1. An empty script counts as not found.
Answer DirectorySim::Scripted(const std::string& path, int call, bool* found) {
  const auto it = scripts_.find(path);
  *found = it != scripts_.end() && !it->second.empty();
  if (!*found) return {};
  const auto& answers = it->second;
  return answers[std::min<std::size_t>(static_cast<std::size_t>(call), answers.size() - 1)];
}

// The caller holds mutex_, because this reads accounts_ and may write addresses_.
Answer DirectorySim::Directory(const httplib::Request& request) {
  Answer answer;
  if (request.path == "/GetIp.aspx") {
    answer.body = request.remote_addr;
    return answer;
  }
  const std::string dogid = platform::FormValue(request.target, "dogid");
  const std::string pass = platform::FormValue(request.target, "pass");
  const auto account = accounts_.find(dogid);
  if (request.path == "/PostUpdate.aspx" || request.path == "/GetIpfordogid.aspx") {
    if (account == accounts_.end()) {
      answer.body = "-4";
    } else if (account->second != pass) {
      answer.body = "-2";
    } else if (request.path == "/PostUpdate.aspx") {
      addresses_[dogid] = request.remote_addr;
      answer.body = "1";
    } else {
      const auto address = addresses_.find(dogid);
      // A known account with no recorded address gets the same "-4" as an unknown account.
      answer.body = address == addresses_.end() ? "-4" : address->second;
    }
    return answer;
  }
  answer.status = 404;
  return answer;
}

void DirectorySim::Handle(const httplib::Request& request, httplib::Response& response) {
  Answer answer;
  std::function<void(const std::string&)> log;
  {
    std::lock_guard lock(mutex_);
    RequestRecord record;
    record.request_line = request.method + " " + request.target + " " + request.version;
    record.path = request.path;
    for (const auto& [name, value] : request.headers) {
      // httplib adds these itself; they did not come from the client.
      if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT") {
        continue;
      }
      record.headers.emplace_back(name, value);
    }
    int call = 0;
    // Counted before this request is added, so the first call of a path is number 0. ClearRequests
    // therefore also starts every script from its first answer again.
    for (const auto& earlier : requests_) call += earlier.path == request.path;
    requests_.push_back(record);
    bool found = false;
    answer = Scripted(request.path, call, &found);
    if (!found) answer = Directory(request);
    log = log_;
    if (log) {
      // Runs with mutex_ held, so the log function must not call back into this object's locking
      // methods; it would deadlock.
      log("<- " + record.request_line);
      for (const auto& [name, value] : record.headers) log("   " + name + ": " + value);
    }
  }
  if (answer.delay.count() > 0) {
    std::unique_lock lock(mutex_);
    // The wait gives up the mutex, so other requests proceed meanwhile. True means Stop was
    // called, and the handler returns without setting an answer.
    if (stop_cv_.wait_for(lock, answer.delay, [this] { return stopping_; })) return;
  }
  response.status = answer.status;
  if (answer.drop) {
    // Announces 16 bytes more than the body while the provider fails at once, so the client sees a
    // response that ends before its announced length.
    const std::size_t length = answer.body.size() + 16;
    response.set_content_provider(length, "text/html",
                                  [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
  } else {
    response.set_content(answer.body, "text/html");
  }
  if (log) {
    log("-> " + std::to_string(answer.status) + (answer.drop ? " (dropped)" : "") + " " +
        std::to_string(answer.body.size()) + " bytes" +
        (answer.body.size() <= 200 ? ": " + answer.body : std::string()));
  }
}

}  // namespace directory_sim
