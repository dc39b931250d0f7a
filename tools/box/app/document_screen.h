// DocumentScreen: what the box shows a document projection on. The box opens the view address
// the PC sent, turns its pages on the PC's paging commands and closes it when the projection
// ends. The web view in tools/box/document implements it; the box itself links no browser.
//
// Threads: every method may be called from any thread (the projection server's, the main
// thread); the implementation carries the work over to its own thread and returns at once.
#pragma once

#include <string>

struct DocumentStatus {
  bool open = false;  // a view address is shown
  int page = 0;       // the page the view shows (1-based; 0: none or not known)
  int count = 0;      // the view's number of pages (0: not known yet)
};

class DocumentScreen {
 public:
  // Shows the page at `url` in place of whatever was shown; an address the box does not load
  // is refused with an event line.
  virtual void Open(const std::string& url) = 0;
  // One paging command of the projection, as NoStreamProjectionCommand: 0 previous, 1 next,
  // 2 reload.
  virtual void Command(int command_id, int command) = 0;
  // The box's remote: shows or hides the speaker notes.
  virtual void ToggleNotes() = 0;
  // Ends the view: back to the box's own screen.
  virtual void Close() = 0;
  virtual DocumentStatus status() const = 0;

 protected:
  virtual ~DocumentScreen() = default;
};
