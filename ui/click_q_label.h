// A label that reports a release of the left mouse button as clicked().
#pragma once

#include <QLabel>

class ClickQLabel : public QLabel {
  Q_OBJECT

 public:
  explicit ClickQLabel(QWidget* parent = nullptr) : QLabel(parent) {}

 signals:
  void clicked();

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;
};
