#include "ui/click_q_label.h"

#include <QMouseEvent>

void ClickQLabel::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) emit clicked();
}

// The meta-object code stays in this object file (see ui/CMakeLists.txt: programs that use only
// the document client must not be made to link the windows and the session facade).
#include "moc_click_q_label.cpp"
