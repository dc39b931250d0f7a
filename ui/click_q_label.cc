/*
 * Emits clicked() on a left-button release and ignores other buttons.
 */
#include "ui/click_q_label.h"

#include <QMouseEvent>

void ClickQLabel::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) emit clicked();
}
