/*
 * Builds the windows' font from a list of families, tried in order, and defines the green button
 * style that interface_font.h declares.
 */
#include "ui/interface_font.h"

#include <QStringList>

QFont InterfaceFont(int pixel_size) {
  QFont font;
  font.setFamilies({QString::fromUtf8("微软雅黑"), QStringLiteral("Noto Sans CJK SC")});
  font.setPixelSize(pixel_size);
  return font;
}

const char kGreenButtonStyle[] =
    "QPushButton {border-image: url(:/app_images/link_normal.png); color: white; margin-top: 5px;}"
    "QPushButton:pressed {border-image: url(:/app_images/link_pressed.png);}";
