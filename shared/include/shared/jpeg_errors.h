// libjpeg's error handling for every user of the library: its default handler calls exit(), ours jumps back
// to the setjmp of the call that started the work, with libjpeg's reason kept. Warnings (a truncated file,
// for one) are not worth a line on stderr. Keep the work between setjmp and the end free of C++ objects
// with a destructor: longjmp must not skip one.
#pragma once

#include <csetjmp>
#include <cstddef>
#include <cstdio>

// jpeglib.h needs FILE and size_t declared before it.
#include <jpeglib.h>

namespace shared {

struct JpegErrors {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

[[noreturn]] inline void OnJpegError(j_common_ptr info) {
  auto* errors = reinterpret_cast<JpegErrors*>(info->err);
  (*info->err->format_message)(info, errors->message);
  std::longjmp(errors->jump, 1);
}

inline void OnJpegMessage(j_common_ptr /*info*/, int /*level*/) {}

// Ready for `info.err = &errors.manager`.
inline void InitJpegErrors(JpegErrors& errors) {
  jpeg_std_error(&errors.manager);
  errors.manager.error_exit = OnJpegError;
  errors.manager.emit_message = OnJpegMessage;
  errors.message[0] = '\0';
}

}  // namespace shared
