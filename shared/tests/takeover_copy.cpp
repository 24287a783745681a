// A device program reduced to its second-start rule, for the take-over tests: started with the test's
// window, it takes over the claim "__VY_MUTEXT", tells the test (kCopyRunning, wParam: its window, lParam:
// its process id) once it runs, and ends with status 0 when it is told to close or when a newer copy runs
// in its place. Arguments: the test's window, the take-over wait in milliseconds.
#include "takeover_copy.h"

#include <unistd.h>

#include <chrono>
#include <string>

#include "shared/device_program.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const platform::Hwnd test = platform::ParseHandle(argv[1]).value_or(0);
  shared::DeviceProgramOptions options;
  options.second_start = shared::SecondStart::kTakesOver;
  options.takeover_name = shared::testing::kTakeoverName;
  options.takeover_wait = std::chrono::milliseconds(std::stoi(argv[2]));
  shared::DeviceProgram program(options);
  if (program.Start() == shared::DeviceProgram::StartResult::kSecondStartEnds) return 0;
  platform::PostMessage(test, shared::testing::kCopyRunning, program.Window(), ::getpid());
  program.WaitForClose();
  program.Stop();
  return 0;
}
