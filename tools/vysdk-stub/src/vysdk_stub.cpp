// The stand-in for the base-station device library: stations and terminals played from script lines, with
// faults and delays on demand and a record of every call. Loaded by VY like the real library.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "radiomanager/core/lzw_codec.h"
#include "radiomanager/core/vysdk.h"
#include "stub_terminals.h"

namespace {

// channel moves with SetChannel and SendCMD, while home keeps the channel of the script line.
struct Station {
  int id = 0;
  std::string port;
  int channel = 0;
  int home = 0;         // where SendCMD 0x92 returns the station after a channel move
  std::string version;  // empty: silent
};

// Shared by the exported calls and the control thread, with mutex guarding the fields. The mutex
// is not recursive, so Record, Fails and Deliver, which take it themselves, must be called without
// it.
struct State {
  std::mutex mutex;
  std::map<int, Station> stations;
  std::map<std::string, int> failures;  // call name -> calls still to fail
  int delay_ms = 0;
  std::vector<std::string> records;
  SdkPacketCallback callback = nullptr;
  void* context = nullptr;
};

State& Stub() {
  static State* state = new State();  // never destroyed: library threads may run until the process ends
  return *state;
}

std::string Hex(const std::uint8_t* bytes, int length) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (int i = 0; i < length; ++i) {
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 15];
  }
  return out;
}

// Reads whole pairs only, so "7FA" gives the single byte 7F. A pair that is not hex becomes 0
// instead of throwing.
std::vector<std::uint8_t> FromHex(const std::string& hex) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::strtoul(hex.substr(i, 2).c_str(), nullptr, 16)));
  }
  return out;
}

void Record(const std::string& line) {
  State& s = Stub();
  {
    std::lock_guard lock(s.mutex);
    s.records.push_back(line);
  }
  // The file is opened, appended to and closed for each line, so a reader finds the line there as
  // soon as the call has been recorded.
  if (const char* file = std::getenv("VYSDK_STUB_RECORD"); file && *file) {
    std::ofstream(file, std::ios::app) << line << '\n';
  }
}

// True when the call is scripted to fail this time.
bool Fails(const std::string& call) {
  // Asking uses up one scripted failure, so each exported call may ask only once. After "fail
  // SendData 2" the next two sends fail and the third goes through.
  State& s = Stub();
  std::lock_guard lock(s.mutex);
  auto it = s.failures.find(call);
  if (it == s.failures.end() || it->second <= 0) return false;
  --it->second;
  return true;
}

// Hands a packet to the client on the calling thread, which may be the control thread or one that
// is inside SendData. Without a registered callback the packet is dropped.
void Deliver(int station, int terminal, const std::vector<std::uint8_t>& bytes) {
  State& s = Stub();
  SdkPacketCallback callback;
  void* context;
  {
    std::lock_guard lock(s.mutex);
    // Callback and context are copied together so that they match, then used after the lock is
    // released: the callback may call SendData, which takes the same mutex.
    callback = s.callback;
    context = s.context;
  }
  if (!callback) return;
  SdkPacketHeader header{static_cast<std::uint8_t>(station), static_cast<std::uint8_t>(terminal),
                         static_cast<std::uint32_t>(bytes.size())};
  // The buffer is the library's: it is gone once the callback returns.
  std::vector<std::uint8_t> buffer = bytes;
  // The message number depends on the station modulo 9: station 10 uses kSdkPacketMessageFirst +
  // 1, the same as station 1.
  callback(context, kSdkPacketMessageFirst + static_cast<std::uint32_t>(station % 9), &header, buffer.data());
  // Overwrites the packet, so a client that kept the pointer does not find the old bytes there.
  std::fill(buffer.begin(), buffer.end(), 0xEE);
}

const vysdk_stub::TerminalIo& Terminals() {
  static const vysdk_stub::TerminalIo io{Deliver, Record};
  return io;
}

// Runs one script line and returns 1 if it was accepted, 0 for an unknown verb or bad arguments.
// Blank lines and lines starting with # count as accepted, which lets script files carry comments.
int RunCommand(const std::string& line) {
  std::istringstream in(line);
  std::string verb;
  if (!(in >> verb) || verb[0] == '#') return 1;
  State& s = Stub();
  if (verb == "station") {
    Station st;
    std::string version;
    if (!(in >> st.id >> st.port >> st.channel >> version)) return 0;
    // "-" leaves the version empty, which makes SendCMD fail the version query as a silent station
    // would.
    st.version = version == "-" ? "" : "QF72_STD" + version;
    st.home = st.channel;
    std::lock_guard lock(s.mutex);
    // A second line with the same id replaces the station, its current channel and home included.
    s.stations[st.id] = st;
    return 1;
  }
  if (verb == "fail") {
    std::string call;
    int count = 0;
    if (!(in >> call >> count)) return 0;
    std::lock_guard lock(s.mutex);
    // Sets the count and does not add to it, so a count of 0 cancels failures that are still
    // pending.
    s.failures[call] = count;
    return 1;
  }
  if (verb == "delay") {
    int ms = 0;
    if (!(in >> ms)) return 0;
    std::lock_guard lock(s.mutex);
    s.delay_ms = ms;
    return 1;
  }
  bool parsed = false;
  // Comes before the station and terminal numbers are read, because the terminal verbs parse their
  // own arguments. For a verb that is not theirs nothing has been taken from the stream, and
  // parsing goes on below.
  if (vysdk_stub::TerminalCommand(verb, in, Terminals(), &parsed)) return parsed ? 1 : 0;
  int station = 0;
  int terminal = 0;
  if (!(in >> station >> terminal)) return 0;
  std::vector<std::uint8_t> packet;
  if (verb == "poweron") {
    packet = {'P'};
  } else if (verb == "text" || verb == "page") {
    int kind = 0;
    int page = 0;
    if (!(in >> kind)) return 0;
    if (verb == "page" && !(in >> page)) return 0;
    // Byte 2 carries the page and byte 3 tells the two verbs apart: "page 1 5 3 2" gives 'T', 3,
    // 2, 1, while a text of kind 3 starts 'T', 3, 0, 0.
    packet = {'T', static_cast<std::uint8_t>(kind), static_cast<std::uint8_t>(page),
              static_cast<std::uint8_t>(verb == "page" ? 1 : 0)};
    if (verb == "text") {
      std::string rest;
      std::getline(in, rest);
      if (!rest.empty() && rest[0] == ' ') rest.erase(0, 1);
      const std::string text = vysdk_stub::UnescapeLineEnds(rest);
      packet.insert(packet.end(), text.begin(), text.end());
    }
  } else if (verb == "order") {
    std::string hex;
    if (!(in >> hex)) return 0;
    packet = {'T', 8, 0, 0};
    const std::vector<std::uint8_t> stream = radiomanager::LzwEncode(FromHex(hex));
    packet.insert(packet.end(), stream.begin(), stream.end());
  } else if (verb == "raw") {
    std::string hex;
    if (!(in >> hex)) return 0;
    packet = FromHex(hex);
  } else {
    return 0;
  }
  Deliver(station, terminal, packet);
  return 1;
}

// Script lines arriving as datagrams, handled on the library's own thread.
void ServeControl(int fd) {
  char buffer[70000];
  for (;;) {
    // Each recv takes one datagram, which may hold several lines; whatever exceeds the buffer is
    // cut off.
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0) return;
    std::string text(buffer, static_cast<std::size_t>(n));
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
      if (!RunCommand(line)) Record("bad command: " + line);
    }
  }
}

void StartControl() {
  const char* path = std::getenv("VYSDK_STUB_CONTROL");
  if (!path || !*path) return;
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The length must stay below the size of sun_path to leave room for the terminating zero that
  // strcpy writes.
  if (fd < 0 || std::strlen(path) >= sizeof address.sun_path) return;
  std::strcpy(address.sun_path, path);
  ::unlink(path);
  // bind fails when the path already exists, which is why a socket file left by an earlier run is
  // unlinked first.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return;
  // Detached because nothing joins it: the thread owns fd from here and serves until recv fails.
  std::thread(ServeControl, fd).detach();
}

void RunScriptFile() {
  const char* path = std::getenv("VYSDK_STUB_SCRIPT");
  if (!path || !*path) return;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    // getline leaves the '\r' of a CRLF file on the line, where it would become part of the last
    // argument or text.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!RunCommand(line)) Record("bad command: " + line);
  }
}

// The caller holds the state's mutex while it uses the pointer, since a reset erases the stations.
Station* FindStation(int id) {
  auto& stations = Stub().stations;
  auto it = stations.find(id);
  return it == stations.end() ? nullptr : &it->second;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int InitVYSDK(uint32_t window, SdkPacketCallback callback,
                                                     void* context) {
  static std::once_flag once;
  // Only the first call runs the script and opens the control socket. The script runs before Fails
  // is asked, so "fail InitVYSDK 1" in it already hits this call. The callback is stored later, so
  // packet lines in the file have no receiver yet.
  std::call_once(once, [] {
    RunScriptFile();
    StartControl();
  });
  Record("InitVYSDK " + std::to_string(window));
  if (Fails("InitVYSDK")) return 0;
  State& s = Stub();
  std::lock_guard lock(s.mutex);
  s.callback = callback;
  s.context = context;
  return 1;
}

__attribute__((visibility("default"))) int DeInitVYSDK(void) {
  Record("DeInitVYSDK");
  return 1;
}

__attribute__((visibility("default"))) int SendData(uint8_t terminal, const uint8_t* bytes, int length,
                                                    uint8_t base_id) {
  int delay = 0;
  bool known = false;
  int channel = -1;
  {
    // The channel is copied and the lock released before the delay, so other calls can proceed
    // during a slow send. A channel change made meanwhile does not affect this packet.
    State& s = Stub();
    std::lock_guard lock(s.mutex);
    delay = s.delay_ms;
    const Station* station = FindStation(base_id);
    known = station != nullptr;
    if (station) channel = station->channel;
  }
  if (delay > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
  // Fails is asked first, so a scripted failure is used up even when the station is unknown or the
  // length negative.
  const bool failed = Fails("SendData") || !known || length < 0;
  Record("SendData " + std::to_string(terminal) + " " + std::to_string(base_id) + " " +
         Hex(bytes, std::max(length, 0)) + (failed ? " failed" : ""));
  // Terminals answer within this call: their packets reach the client's callback on the sender's
  // thread before SendData returns.
  if (!failed) vysdk_stub::TerminalsHear(base_id, channel, terminal, bytes, length, Terminals());
  return failed ? 0 : 1;
}

__attribute__((visibility("default"))) int SendCMD(uint8_t base_id, uint8_t command, const uint8_t* input,
                                                   int input_length, uint8_t* output, int* output_length) {
  Record("SendCMD " + std::to_string(base_id) + " " + std::to_string(command) + " " +
         Hex(input, std::max(input_length, 0)));
  if (Fails("SendCMD")) return 0;
  State& s = Stub();
  std::lock_guard lock(s.mutex);
  Station* station = FindStation(base_id);
  if (!station) return 0;
  // *output_length is the capacity of output on entry and the number of bytes written on return.
  const int room = output_length ? *output_length : 0;
  switch (command) {
    case kSdkCmdVersion: {
      if (station->version.empty()) return 0;
      // The version is cut to the capacity and gets no terminating zero: with room for 8 bytes,
      // "QF72_STD12" comes back as "QF72_STD".
      const int n = std::min(room, static_cast<int>(station->version.size()));
      std::memcpy(output, station->version.data(), static_cast<std::size_t>(n));
      *output_length = n;
      return 1;
    }
    case kSdkCmdGetChannel:
      if (room < 1) return 0;
      output[0] = static_cast<uint8_t>(station->channel);
      *output_length = 1;
      return 1;
    case kSdkCmdSetChannel:
      if (input_length < 1 || room < 2) return 0;
      // home is left alone, so kSdkCmdSync can undo the move. Terminals that stay on the old
      // channel no longer hear this station.
      station->channel = input[0];
      output[0] = 1;
      output[1] = 0;
      *output_length = 2;
      return 1;
    case kSdkCmdSync:
      station->channel = station->home;
      if (output_length) *output_length = 0;
      return 1;
    default:
      return 0;
  }
}

__attribute__((visibility("default"))) int StartBeacon(void) {
  Record("StartBeacon");
  return 1;
}
__attribute__((visibility("default"))) int StopBeacon(void) {
  Record("StopBeacon");
  return 1;
}
__attribute__((visibility("default"))) int SetRetryTimes(int count) {
  Record("SetRetryTimes " + std::to_string(count));
  return 1;
}
// Recorded before the failure is looked up, so a failed call shows up in the records too.
__attribute__((visibility("default"))) int SetBeaconIntervalTimes(int interval) {
  Record("SetBeaconIntervalTimes " + std::to_string(interval));
  return Fails("SetBeaconIntervalTimes") ? 0 : 1;
}
__attribute__((visibility("default"))) int SetUpdateFlag(int on) {
  Record("SetUpdateFlag " + std::to_string(on));
  return 1;
}
__attribute__((visibility("default"))) int SetSMS(uint8_t terminal, int count) {
  Record("SetSMS " + std::to_string(terminal) + " " + std::to_string(count));
  return 1;
}
__attribute__((visibility("default"))) int SetChannel(const char* port_name, int channel) {
  const std::string port = port_name ? port_name : "";
  Record("SetChannel " + port + " " + std::to_string(channel));
  // Channels run from 0 to 7. Fails is asked first, so an invalid channel also uses up a scripted
  // failure.
  if (Fails("SetChannel") || channel < 0 || channel > 7) return 0;
  State& s = Stub();
  std::lock_guard lock(s.mutex);
  // Stations are searched in order of id, and the first one on the port is changed.
  for (auto& [id, station] : s.stations) {
    if (station.port == port) {
      station.channel = channel;
      return 1;
    }
  }
  return 0;
}

// Control exports for the tests (see vysdk_stub/stub_control.h).
__attribute__((visibility("default"))) void VyStubReset(void) {
  // Clears what was scripted, recorded and registered. The control thread keeps running and the
  // script file is not read again, so a test has to set up its stations and call InitVYSDK anew.
  State& s = Stub();
  std::lock_guard lock(s.mutex);
  s.stations.clear();
  s.failures.clear();
  s.delay_ms = 0;
  s.records.clear();
  s.callback = nullptr;
  s.context = nullptr;
  // Takes the terminals' mutex while the state's is held. Code that holds the terminals' mutex
  // must therefore not call Record or Deliver, or two threads could wait for each other.
  vysdk_stub::ResetTerminals();
}
__attribute__((visibility("default"))) int VyStubCommand(const char* line) {
  return line ? RunCommand(line) : 0;
}
__attribute__((visibility("default"))) int VyStubRecordCount(void) {
  State& s = Stub();
  std::lock_guard lock(s.mutex);
  return static_cast<int>(s.records.size());
}
// Copies at most capacity bytes without a terminating zero and returns how many. A bad index
// returns 0, just as an empty record would.
__attribute__((visibility("default"))) int VyStubRecordLine(int index, char* buffer, int capacity) {
  State& s = Stub();
  std::lock_guard lock(s.mutex);
  if (index < 0 || index >= static_cast<int>(s.records.size()) || capacity <= 0) return 0;
  const std::string& line = s.records[static_cast<std::size_t>(index)];
  const int n = std::min(capacity, static_cast<int>(line.size()));
  std::memcpy(buffer, line.data(), static_cast<std::size_t>(n));
  return n;
}

}  // extern "C"
