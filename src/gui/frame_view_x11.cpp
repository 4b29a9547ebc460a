// FrameView's X11 half: the picture goes to the X server as a ZPixmap XImage, through a
// MIT-SHM segment when the server offers the extension and can attach the segment (it cannot
// when it runs on another machine), else over the connection.
#include <sys/ipc.h>
#include <sys/shm.h>

#include <cstring>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <tk.h>

#include "gui/frame_view.h"

namespace zandolo {

namespace {

// The picture's own layout, 8-bit blue-green-red-unused, is the server's pixel format for a
// TrueColor visual with these masks and 32 bits per pixel in least-significant-byte order.
bool takes_bgrx(const Visual* v, const XImage* img) {
  return v->red_mask == 0xff0000 && v->green_mask == 0xff00 && v->blue_mask == 0xff && img->bits_per_pixel == 32 &&
         img->byte_order == LSBFirst;
}

// The shift that puts an 8-bit channel at the top of `mask`, and how many of its bits fit.
struct Channel {
  int shift = 0, bits = 0;
  explicit Channel(unsigned long mask) {
    for (; mask && !(mask & 1); mask >>= 1) ++shift;
    for (; mask & 1; mask >>= 1) ++bits;
  }
  unsigned long put(unsigned v) const {
    return bits >= 8 ? static_cast<unsigned long>(v) << (shift + bits - 8) : static_cast<unsigned long>(v >> (8 - bits)) << shift;
  }
};

// Copies the BGRX picture into `img`, of the same size, in the server's pixel format.
void fill(XImage* img, const Visual* v, const cv::Mat& pixels) {
  if (takes_bgrx(v, img)) {
    for (int r = 0; r < pixels.rows; ++r) {
      std::memcpy(img->data + static_cast<std::ptrdiff_t>(r) * img->bytes_per_line, pixels.ptr(r), pixels.cols * 4);
    }
    return;
  }
  // Any other TrueColor layout (a 16-bit display, another byte order): pixel by pixel.
  const Channel red(v->red_mask), green(v->green_mask), blue(v->blue_mask);
  for (int r = 0; r < pixels.rows; ++r) {
    const uchar* p = pixels.ptr(r);
    for (int c = 0; c < pixels.cols; ++c, p += 4) XPutPixel(img, c, r, blue.put(p[0]) | green.put(p[1]) | red.put(p[2]));
  }
}

int note_error(ClientData failed, XErrorEvent*) {
  *static_cast<bool*>(failed) = true;
  return 0;  // handled: Tk reports nothing
}

}  // namespace

struct FrameView::Blit {
  Display* display = nullptr;
  GC gc = nullptr;
  bool shm_refused = false;  // the server has no MIT-SHM or could not attach a segment
  XShmSegmentInfo shm{};
  XImage* image = nullptr;   // the shared-memory image, of the last picture's size
  bool put_pending = false;  // the server may still be reading the segment

  ~Blit() {
    free_image();
    if (gc) XFreeGC(display, gc);
  }

  void free_image() {
    if (!image) return;
    XShmDetach(display, &shm);
    XSync(display, False);
    XDestroyImage(image);  // frees the XImage only: its data is the segment
    shmdt(shm.shmaddr);
    image = nullptr;
    put_pending = false;
  }

  // A shared-memory image of `size`, attached to the server; null when that cannot be.
  XImage* shared_image(Visual* v, int depth, cv::Size size) {
    if (image && image->width == size.width && image->height == size.height) return image;
    free_image();
    if (shm_refused) return nullptr;
    XImage* img = XShmCreateImage(display, v, depth, ZPixmap, nullptr, &shm, size.width, size.height);
    if (!img) return refuse();
    shm.shmid = shmget(IPC_PRIVATE, static_cast<size_t>(img->bytes_per_line) * img->height, IPC_CREAT | 0600);
    if (shm.shmid < 0) {
      XDestroyImage(img);
      return refuse();
    }
    shm.shmaddr = img->data = static_cast<char*>(shmat(shm.shmid, nullptr, 0));
    shm.readOnly = False;
    bool failed = shm.shmaddr == reinterpret_cast<char*>(-1);
    if (!failed) {
      Tk_ErrorHandler trap = Tk_CreateErrorHandler(display, -1, -1, -1, note_error, &failed);
      XShmAttach(display, &shm);
      XSync(display, False);
      Tk_DeleteErrorHandler(trap);
    }
    // Freed by the system once both sides have let go of it, however the program ends.
    shmctl(shm.shmid, IPC_RMID, nullptr);
    if (failed) {
      if (shm.shmaddr != reinterpret_cast<char*>(-1)) shmdt(shm.shmaddr);
      img->data = nullptr;
      XDestroyImage(img);
      return refuse();
    }
    return image = img;
  }

  XImage* refuse() {
    shm_refused = true;
    return nullptr;
  }
};

void FrameView::FreeBlit::operator()(Blit* b) const { delete b; }

void FrameView::draw() {
  Tk_Window win = Tk_NameToWindow(tk_.interp(), path_.c_str(), Tk_MainWindow(tk_.interp()));
  if (!win || !Tk_IsMapped(win)) return;
  Display* d = Tk_Display(win);
  if (!blit_) {
    blit_.reset(new Blit);
    blit_->display = d;
    blit_->gc = XCreateGC(d, Tk_WindowId(win), 0, nullptr);
    blit_->shm_refused = !XShmQueryExtension(d);
  }
  Visual* v = Tk_Visual(win);
  const int depth = Tk_Depth(win);
  if (pixels_.empty()) {
    // Black until the first picture.
    XSetForeground(d, blit_->gc, BlackPixelOfScreen(Tk_Screen(win)));
    XFillRectangle(d, Tk_WindowId(win), blit_->gc, 0, 0, Tk_Width(win), Tk_Height(win));
    return;
  }
  if (XImage* shared = blit_->shared_image(v, depth, pixels_.size())) {
    // The segment is written only once the server has read the last picture out of it.
    if (blit_->put_pending) XSync(d, False);
    fill(shared, v, pixels_);
    XShmPutImage(d, Tk_WindowId(win), blit_->gc, shared, 0, 0, 0, 0, pixels_.cols, pixels_.rows, False);
    blit_->put_pending = true;
  } else {
    XImage* img = XCreateImage(d, v, depth, ZPixmap, 0, nullptr, pixels_.cols, pixels_.rows, 32, 0);
    if (!img) return;
    if (takes_bgrx(v, img)) {
      img->data = reinterpret_cast<char*>(pixels_.data);  // put straight from the picture
      img->bytes_per_line = static_cast<int>(pixels_.step[0]);
    } else {
      img->data = static_cast<char*>(std::malloc(static_cast<size_t>(img->bytes_per_line) * img->height));
      if (img->data) fill(img, v, pixels_);
    }
    if (img->data) XPutImage(d, Tk_WindowId(win), blit_->gc, img, 0, 0, 0, 0, pixels_.cols, pixels_.rows);
    if (img->data == reinterpret_cast<char*>(pixels_.data)) img->data = nullptr;
    XDestroyImage(img);  // frees our copy, if one was made
  }
  XFlush(d);
}

}  // namespace zandolo
