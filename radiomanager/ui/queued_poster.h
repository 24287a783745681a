// The post function a page hands to its worker: each message reaches the page's handler on the window
// thread through a queued call, and is dropped once the page is gone.
#pragma once

#include <QMetaObject>
#include <QPointer>
#include <cstdint>
#include <functional>

namespace radiomanager {

template <typename Page>
std::function<void(std::uint32_t, std::int64_t, std::int64_t)> QueuedPoster(
    Page* target, void (Page::*handler)(std::uint32_t, std::int64_t, std::int64_t)) {
  QPointer<Page> page(target);
  return [page, handler](std::uint32_t message, std::int64_t wparam, std::int64_t lparam) {
    if (!page) return;
    QMetaObject::invokeMethod(
        page.data(),
        [page, handler, message, wparam, lparam] {
          if (page) (page.data()->*handler)(message, wparam, lparam);
        },
        Qt::QueuedConnection);
  };
}

}  // namespace radiomanager
