// The windows' font: Microsoft YaHei by its Chinese name, as the Windows program names it, then
// Noto Sans CJK SC, which every Linux machine of ours has and which carries the Chinese texts.
#pragma once

#include <QFont>

QFont InterfaceFont(int pixel_size);

// The style of the green action buttons: white text on link_normal.png, link_pressed.png while
// pressed, a top margin of 5.
extern const char kGreenButtonStyle[];
