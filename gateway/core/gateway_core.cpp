/*
 * Ties client, exchange and server together around one shared context and runs them. Start creates
 * the message window, then a receiver thread that hands back-office messages to the exchange, an
 * optional timer thread, and the server. Stop raises stopping_ under stop_mutex_, which both loops
 * check, then stops the parts and joins the threads. The window has to exist before the receiver
 * starts and outlive it.
 */
#include "gateway/core/gateway_core.h"

#include "shared/back_office.h"

namespace gateway {

namespace {

// Changes the caller's context in place and keeps a log or event sink already set. It runs in the
// initialiser list, so the client, exchange and server are built on a context with both pointers
// set.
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
      client_(context_, options_.commands),
      exchange_(context_, client_, options_.limits),
      server_(context_, client_, exchange_) {
  exchange_.SetBackOfficeWindow(options_.back_office);
  exchange_.SetWatchdogWindow(options_.watchdog);
}

GatewayCore::~GatewayCore() {
  Stop();
  // Only pointers to this object's own members are taken back; otherwise a context that outlives
  // the core would keep them dangling.
  if (context_.events == &null_events_) context_.events = nullptr;
  if (own_log_ && context_.log == own_log_.get()) context_.log = nullptr;
}

void GatewayCore::SetOtherMessageHandler(std::function<void(const platform::WindowMessage&)> handler) {
  other_messages_ = std::move(handler);
}

void GatewayCore::Start() {
  window_ = platform::MessageWindow::Create(options_.window);
  if (options_.back_office != 0) {
    platform::PostMessage(options_.back_office, shared::WM_BACKOFFICE, 0, window_->handle());
  }
  receiver_ = std::thread([this] { ReceiveLoop(); });
  if (options_.run_timer) timer_ = std::thread([this] { TimerLoop(); });
  // A negative port option selects the port from the settings; 0 is passed on as given.
  server_.Start(options_.listen_address, options_.port >= 0 ? options_.port : context_.settings.tcp_port);
}

void GatewayCore::Stop() {
  {
    std::lock_guard lock(stop_mutex_);
    // A second call returns at once, which lets the destructor run after an explicit Stop.
    if (stopping_) return;
    stopping_ = true;
  }
  stop_cv_.notify_all();
  exchange_.Stop();
  server_.Stop();
  if (timer_.joinable()) timer_.join();
  if (receiver_.joinable()) receiver_.join();
  window_.reset();
}

void GatewayCore::ReceiveLoop() {
  while (true) {
    {
      std::lock_guard lock(stop_mutex_);
      if (stopping_) return;
    }
    // The bounded wait lets the loop see stopping_ even when no message arrives.
    const auto message = window_->Receive(std::chrono::milliseconds(100));
    if (!message) continue;
    if (message->message == shared::WM_BACKOFFICE) {
      exchange_.OnBackOfficeMessage(*message);
    } else if (other_messages_) {
      other_messages_(*message);
    }
  }
}

void GatewayCore::TimerLoop() {
  std::unique_lock lock(stop_mutex_);
  while (!stopping_) {
    // Tick runs unlocked so that Stop can set the flag meanwhile; the predicate below catches a
    // stop raised in that gap.
    lock.unlock();
    Tick();
    if (tick_handler_) tick_handler_();
    lock.lock();
    stop_cv_.wait_for(lock, std::chrono::seconds(1), [this] { return stopping_; });
  }
}

}  // namespace gateway
