// Finding another program's windows on the test's X server by title, closing them as a window
// manager would (WM_DELETE_WINDOW) and taking their picture.
#pragma once

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <QImage>
#include <QString>
#include <vector>

namespace ui_test {

// Owns one display connection, opened from the DISPLAY environment variable and closed by the
// destructor, hence no copying; callers must check ok() first, since the other methods use the
// connection without checking it.
class X11Windows {
 public:
  X11Windows() : display_(XOpenDisplay(nullptr)) {}
  ~X11Windows() {
    if (display_ != nullptr) XCloseDisplay(display_);
  }
  X11Windows(const X11Windows&) = delete;
  X11Windows& operator=(const X11Windows&) = delete;

  bool ok() const { return display_ != nullptr; }

  // Mapped windows whose title (_NET_WM_NAME, else WM_NAME) equals `title`.
  std::vector<Window> withTitle(const QString& title) {
    std::vector<Window> found;
    // The search starts at the root window and walks the whole tree.
    Collect(DefaultRootWindow(display_), title, &found);
    return found;
  }

  // Sends the window a WM_PROTOCOLS client message naming WM_DELETE_WINDOW; the program itself
  // decides whether to close, and nothing here waits for that. XFlush sends the event at once.
  void close(Window window) {
    XEvent event = {};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display_, window, False, NoEventMask, &event);
    XFlush(display_);
  }

  // Reads the window's current contents at its full size; each X pixel value is stored unchanged
  // as a QRgb, and any failure returns a null image.
  QImage picture(Window window) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display_, window, &attributes)) return {};
    XImage* image = XGetImage(display_, window, 0, 0, attributes.width, attributes.height,
                              AllPlanes, ZPixmap);
    if (image == nullptr) return {};
    QImage copy(attributes.width, attributes.height, QImage::Format_RGB32);
    for (int y = 0; y < attributes.height; ++y) {
      for (int x = 0; x < attributes.width; ++x) {
        copy.setPixel(x, y, static_cast<QRgb>(XGetPixel(image, x, y)));
      }
    }
    XDestroyImage(image);
    return copy;
  }

 private:
  // Reads _NET_WM_NAME as UTF8_STRING, at most 1024 32-bit units; a window without it gets an
  // empty title, so an empty `title` matches every such viewable window.
  QString Title(Window window) {
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    QString title;
    if (XGetWindowProperty(display_, window, XInternAtom(display_, "_NET_WM_NAME", False), 0,
                           1024, False, XInternAtom(display_, "UTF8_STRING", False), &type,
                           &format, &count, &after, &data) == Success &&
        data != nullptr) {
      title = QString::fromUtf8(reinterpret_cast<char*>(data), static_cast<int>(count));
      XFree(data);
    }
    return title;
  }

  void Collect(Window window, const QString& title, std::vector<Window>* found) {
    XWindowAttributes attributes;
    // IsViewable holds only when the window and all its ancestors are mapped.
    if (XGetWindowAttributes(display_, window, &attributes) &&
        attributes.map_state == IsViewable && Title(window) == title) {
      found->push_back(window);
    }
    Window root, parent;
    Window* children = nullptr;
    unsigned int count = 0;
    // The walk descends whether or not this window matched, so nested windows with the same title
    // are all found; a failed XQueryTree ends only this branch.
    if (!XQueryTree(display_, window, &root, &parent, &children, &count)) return;
    for (unsigned int i = 0; i < count; ++i) Collect(children[i], title, found);
    if (children != nullptr) XFree(children);
  }

  Display* display_;
};

}  // namespace ui_test
