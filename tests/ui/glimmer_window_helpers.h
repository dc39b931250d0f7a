// Helpers of the main-window tests: finding the window's widgets, typing codes, choosing a
// document through the real file dialog, a TCP listener that stands for a box that never answers.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QSlider>
#include <QTcpServer>
#include <QTest>
#include <QTimer>

#include "session/ds/link_code.h"
#include "ui/glimmer_qt_win.h"

namespace ui_test {

template <typename T>
T* Child(QWidget* window, const char* name) {
  T* child = window->findChild<T*>(name);
  EXPECT_NE(child, nullptr) << name;
  return child;
}

inline QPushButton* StartButton(QWidget* w) { return Child<QPushButton>(w, "startButton"); }
inline QLabel* MessageLabel(QWidget* w) { return Child<QLabel>(w, "messageLabel"); }
inline QLabel* DocumentLabel(QWidget* w) { return Child<QLabel>(w, "documentLabel"); }
inline QLineEdit* CodeEdit(QWidget* w, int row) {
  return w->findChild<QLineEdit*>(QString("linkCodeEdit%1").arg(row + 1));
}
// The row's visible frame (the edit's group box).
inline QWidget* CodeRow(QWidget* w, int row) { return CodeEdit(w, row)->parentWidget(); }

// Replaces the row's text by typing `code` into it, key by key.
inline void TypeCode(QWidget* w, int row, const QString& code) {
  QLineEdit* edit = CodeEdit(w, row);
  edit->clear();
  QTest::keyClicks(edit, code);
}

inline void Click(QWidget* widget) {
  QTest::mouseClick(widget, Qt::LeftButton, Qt::NoModifier, widget->rect().center());
}

// Clicks `widget` once the current event handling is back in an event loop (for clicks that must
// land while the window waits for a box).
inline void ClickLater(QWidget* widget, int delay_ms) {
  QTimer::singleShot(delay_ms, widget, [widget] { Click(widget); });
}

inline void SwitchToDocumentMode(QWidget* w) {
  QSlider* slider = Child<QSlider>(w, "modeSlider");
  QTest::mouseClick(slider, Qt::LeftButton, Qt::NoModifier,
                    QPoint(slider->width() - 3, slider->height() / 2));
  EXPECT_EQ(slider->value(), 1);
}

// Presses the choose button, names `path` in the file dialog that opens and presses its Open
// button once the dialog takes it. A dialog that does not is cancelled after 10 s.
inline void ChooseDocument(QWidget* w, const QString& path) {
  QTimer* poll = new QTimer();
  auto* waited = new QElapsedTimer();
  waited->start();
  QObject::connect(poll, &QTimer::timeout, poll, [poll, waited, path] {
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    auto finish = [&] {
      poll->stop();
      poll->deleteLater();
      delete waited;
    };
    if (dialog == nullptr || !dialog->isVisible()) {
      if (waited->elapsed() > 10000) {
        ADD_FAILURE() << "no file dialog";
        finish();
      }
      return;
    }
    // Typed into the name field as a whole path, as a user may.
    auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
    if (name != nullptr && name->text() != path) name->setText(path);
    auto* buttons = dialog->findChild<QDialogButtonBox*>();
    QPushButton* open = buttons != nullptr ? buttons->button(QDialogButtonBox::Open) : nullptr;
    if (open != nullptr && open->isEnabled()) {
      finish();
      Click(open);
    } else if (waited->elapsed() > 10000) {
      ADD_FAILURE() << "the file dialog did not take " << path.toStdString();
      finish();
      dialog->reject();
    }
  });
  poll->start(20);
  Click(Child<QPushButton>(w, "chooseButton"));
}

// The link code of a box address inside the test's namespace.
inline QString CodeOf(const char* address) {
  char code[8] = {};
  EXPECT_EQ(IpToVerfCode(address, code), 0);
  return QString::fromLatin1(code);
}

// Takes connections on the control port of `address` and never answers them.
class SilentBox {
 public:
  explicit SilentBox(const char* address) {
    listening_ = server_.listen(QHostAddress(QString::fromLatin1(address)), 11222);
    QObject::connect(&server_, &QTcpServer::newConnection, &server_, [this] {
      while (QTcpSocket* socket = server_.nextPendingConnection()) {
        socket->setParent(&server_);
        ++connections_;
      }
    });
  }
  bool listening() const { return listening_; }
  int connections() const { return connections_; }

 private:
  QTcpServer server_;
  bool listening_ = false;
  int connections_ = 0;
};

// A picture of the window as the X server shows it.
inline QImage ScreenShot(QWidget* window) {
  return window->screen()->grabWindow(window->winId()).toImage();
}

}  // namespace ui_test
