// The box's home screen: what a TV box shows while nothing is projected. The machine's name,
// a line telling the user what to do, and the link codes large, each with its address below it
// (a machine on several networks has one code per address; the PC's user types the one of the
// network the PC is on), and the program's version in a corner.
//
// Threads: the Qt interface thread (it paints).
#pragma once

#include <string>
#include <vector>

#include "tools/box/app/link_codes.h"

class QPainter;
class QRect;

struct CodeScreenText {
  std::string host;
  std::vector<ShownLinkCode> codes;
  std::string version;
};

void PaintCodeScreen(QPainter* painter, const QRect& area, const CodeScreenText& text);
