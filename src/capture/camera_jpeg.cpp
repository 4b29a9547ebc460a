#include "capture/camera_jpeg.h"

#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

#include "kernels/kernels.h"

namespace zandolo {

namespace {

// libjpeg reports a fatal error by calling error_exit, which must not return: it jumps back
// out of the decode, which C++ exceptions cannot cross safely.
struct ErrorJump {
  jpeg_error_mgr mgr;
  std::jmp_buf back;
};

void jump_back(j_common_ptr info) { std::longjmp(reinterpret_cast<ErrorJump*>(info->err)->back, 1); }
void no_message(j_common_ptr, int) {}

// Decodes into `out`, through `row` when mirroring. No object with a destructor lives in this
// function, so a jump back from libjpeg leaves nothing undone; `row` and `out` belong to the
// caller.
bool decode(jpeg_decompress_struct& info, ErrorJump& err, const cv::Mat& data, JpegOptions how, bool mirror,
            cv::Mat& row, cv::Mat& out) {
  if (setjmp(err.back)) return false;
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, data.data, static_cast<unsigned long>(data.total() * data.elemSize()));
  jpeg_read_header(&info, TRUE);
  info.out_color_space = JCS_EXT_BGR;
  info.do_fancy_upsampling = how.fast_upsampling ? FALSE : TRUE;
  info.dct_method = how.fast_dct ? JDCT_IFAST : JDCT_ISLOW;
  jpeg_start_decompress(&info);
  out.create(static_cast<int>(info.output_height), static_cast<int>(info.output_width), CV_8UC3);
  if (mirror) row.create(1, out.cols, CV_8UC3);
  while (info.output_scanline < info.output_height) {
    const int y = static_cast<int>(info.output_scanline);
    JSAMPROW to = mirror ? row.ptr() : out.ptr(y);
    jpeg_read_scanlines(&info, &to, 1);
    if (mirror) kernels().mirror_row(row.ptr(), out.ptr(y), out.cols);
  }
  jpeg_finish_decompress(&info);
  return true;
}

}  // namespace

bool is_raw_frame(const cv::Mat& frame) { return frame.rows == 1 && frame.type() == CV_8UC1; }

cv::Mat decode_jpeg(const cv::Mat& data, JpegOptions how, bool mirror) {
  if (data.empty() || data.depth() != CV_8U || !data.isContinuous()) return {};
  jpeg_decompress_struct info{};
  ErrorJump err{};
  info.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = jump_back;
  err.mgr.emit_message = no_message;  // warnings about damaged data: the picture still decodes
  cv::Mat row, out;
  const bool ok = decode(info, err, data, how, mirror, row, out);
  jpeg_destroy_decompress(&info);
  return ok ? out : cv::Mat();
}

}  // namespace zandolo
