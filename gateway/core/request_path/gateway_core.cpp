/*
 * Builds the request path and runs it as a message window, a one-second timer thread and the
 * handheld server. Back-office window messages go to the exchange, which the tick and the server
 * share. Stop ends all of it once and the destructor relies on that, so the caller's context must
 * outlive this object.
 */
#include "gateway/core/request_path/gateway_core.h"

#include "shared/back_office.h"

namespace gateway {

namespace {

// Runs in the initialiser of context_, so the client, exchange and server built after it already
// find a log and an event sink.
GatewayContext& WithDefaults(GatewayContext& context, std::unique_ptr<DailyLog>& own_log,
                             GatewayEvents& null_events) {
  if (!context.log) {
    own_log = std::make_unique<DailyLog>(context.program_folder, context.settings.debug);
    context.log = own_log.get();
  }
  if (!context.events) context.events = &null_events;
  return context;
}

}  // namespace

GatewayCore::GatewayCore(GatewayContext& context, GatewayCoreOptions options)
    : context_(WithDefaults(context, own_log_, null_events_)),
      options_(std::move(options)),
      clock_(options_.clock ? *options_.clock : platform::RealClock()),
      client_(context_, options_.commands),
      exchange_(context_, client_, options_.limits, &clock_),
      server_(context_, client_, exchange_) {
  exchange_.SetBackOfficeWindow(options_.back_office);
  exchange_.SetWatchdogWindow(options_.watchdog);
}

GatewayCore::~GatewayCore() {
  Stop();
  // Only pointers to this object's own defaults are taken back; a sink or log the caller supplied
  // stays.
  if (context_.events == &null_events_) context_.events = nullptr;
  if (own_log_ && context_.log == own_log_.get()) context_.log = nullptr;
}

void GatewayCore::Start() {
  shared::DeviceProgramOptions program_options;
  program_options.title = options_.title;
  program_options.back_office = options_.back_office;
  program_options.window = options_.window;
  program_options.stop_on_signals = options_.stop_on_signals;
  program_options.program_folder = context_.program_folder;
  program_options.written_folders = options_.written_folders;
  program_ = std::make_unique<shared::DeviceProgram>(program_options);
  program_->SetMessageHandler([this](const platform::WindowMessage& message) {
    if (message.message == shared::WM_BACKOFFICE) exchange_.OnBackOfficeMessage(message);
  });
  program_->SetCloseHandler([this] {
    if (close_handler_) close_handler_();
  });
  program_->Start();
  program_->Hello();
  if (options_.run_timer) timer_ = std::thread([this] { TimerLoop(); });
  server_.Start(options_.listen_address, options_.port >= 0 ? options_.port : context_.settings.tcp_port);
}

void GatewayCore::Stop() {
  {
    // Set under the mutex the timer waits with, so the notification cannot fall between its check
    // and its wait.
    std::lock_guard lock(stop_mutex_);
    if (stopping_) return;
    stopping_ = true;
  }
  stop_cv_.notify_all();
  // The exchange waits end first, so that the threads joined next are not held in one.
  exchange_.Stop();
  server_.Stop();
  if (timer_.joinable()) timer_.join();
  if (program_) program_->Stop();
}

void GatewayCore::TimerLoop() {
  std::unique_lock lock(stop_mutex_);
  while (!stopping_) {
    // Released during the tick so that Stop can set the flag meanwhile; the one-second wait starts
    // after the tick.
    lock.unlock();
    Tick();
    if (tick_handler_) tick_handler_();
    lock.lock();
    clock_.WaitFor(lock, stop_cv_, std::chrono::seconds(1), [this] { return stopping_; });
  }
}

}  // namespace gateway
