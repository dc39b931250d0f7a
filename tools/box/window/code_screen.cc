/*
 * Paints the home screen into the given rectangle with a painter the caller owns. It draws a
 * vertical gradient, the host name, and a hint line. Below these come either a no-network message
 * or the codes stacked with their addresses, and the version goes in the bottom-right corner.
 * Every size is a fraction of the area's height, so the layout scales with the window.
 */
#include "tools/box/window/code_screen.h"

#include <QFont>
#include <QFontDatabase>
#include <QLinearGradient>
#include <QPainter>
#include <QRect>

#include <algorithm>

namespace {

const QColor kTop(0x16, 0x2a, 0x45);
const QColor kBottom(0x06, 0x0b, 0x14);
const QColor kHostColour(0xe8, 0xee, 0xf6);
const QColor kHintColour(0x8f, 0xa6, 0xc4);
const QColor kCodeColour(0xff, 0xff, 0xff);
const QColor kAddressColour(0x7d, 0x93, 0xb0);

// Leaves this font and pen set on the painter; every caller sets its own before drawing.
void DrawLine(QPainter* painter, const QRect& box, const QString& text, const QFont& font,
              const QColor& colour) {
  painter->setFont(font);
  painter->setPen(colour);
  painter->drawText(box, Qt::AlignCenter, text);
}

QFont SizedFont(QFont font, int pixels, bool bold) {
  // The 8-pixel floor keeps a very short window from asking for a tiny or zero font size.
  font.setPixelSize(std::max(8, pixels));
  font.setBold(bold);
  return font;
}

// Codes read aloud and typed by hand: a fixed-pitch face keeps 1 and I apart, and the wide
// spacing keeps the five symbols countable from the sofa.
QFont CodeFont(int pixels) {
  QFont font = SizedFont(QFontDatabase::systemFont(QFontDatabase::FixedFont), pixels, true);
  font.setLetterSpacing(QFont::PercentageSpacing, 118);
  return font;
}

// The codes stacked in `block`, each over its address, as large as the block lets them be.
void DrawCodes(QPainter* painter, const QRect& block, const std::vector<ShownLinkCode>& codes,
               const QFont& text_font) {
  const int count = static_cast<int>(codes.size());
  // Needs a non-empty list, since the row height divides by the count; PaintCodeScreen calls it
  // only with codes. The code size is the smaller of a third of the block and 62% of a row. For a
  // block 626 pixels high, one code gets 208 pixels and two get min(208, 194) = 194.
  const int row = block.height() / count;
  const int code_pixels = std::min(block.height() / 3, row * 62 / 100);
  const int address_pixels = std::max(12, code_pixels / 5);
  for (int i = 0; i < count; ++i) {
    const int top = block.top() + i * row;
    // The code box is the row minus one and a half address heights: two codes in that block give
    // 313 − 57 = 256 pixels, with 38-pixel addresses.
    const QRect code_box(block.left(), top, block.width(), row - address_pixels * 3 / 2);
    const QRect address_box(block.left(), code_box.bottom(), block.width(), address_pixels * 3 / 2);
    DrawLine(painter, code_box, QString::fromStdString(codes[i].code), CodeFont(code_pixels),
             kCodeColour);
    DrawLine(painter, address_box, QString::fromStdString(codes[i].address),
             SizedFont(text_font, address_pixels, false), kAddressColour);
  }
}

}  // namespace

void PaintCodeScreen(QPainter* painter, const QRect& area, const CodeScreenText& text) {
  QLinearGradient background(area.topLeft(), area.bottomLeft());
  background.setColorAt(0, kTop);
  background.setColorAt(1, kBottom);
  painter->fillRect(area, background);
  painter->setRenderHint(QPainter::TextAntialiasing);

  // At h = 1080 the host band starts 86 pixels down, is 129 high and uses a 77-pixel bold font;
  // the codes block starts at 324 and is 626 high.
  const int h = area.height();
  // Every font is derived from the painter's current font, so the family follows the one the
  // painter started with.
  const QFont base = painter->font();
  const QRect host_box(area.left(), area.top() + h * 8 / 100, area.width(), h * 12 / 100);
  DrawLine(painter, host_box, QString::fromStdString(text.host), SizedFont(base, h / 14, true),
           kHostColour);
  const QRect hint_box(area.left(), host_box.bottom(), area.width(), h * 7 / 100);
  const QRect block(area.left(), area.top() + h * 30 / 100, area.width(), h * 58 / 100);
  if (text.codes.empty()) {
    DrawLine(painter, hint_box, QStringLiteral("No network"), SizedFont(base, h / 32, false),
             kHintColour);
    DrawLine(painter, block, QStringLiteral("Connect this machine to the network of your PC"),
             SizedFont(base, h / 22, false), kHostColour);
  } else {
    DrawLine(painter, hint_box,
             QStringLiteral("Type a code in Lumacast on your PC to show its screen here"),
             SizedFont(base, h / 32, false), kHintColour);
    DrawCodes(painter, block, text.codes, base);
  }
  // At h = 1080 the corner is 22 pixels; the version sits that far from the right edge and half
  // that above the bottom.
  const int corner = std::max(10, h / 48);
  const QRect version_box = area.adjusted(0, 0, -corner, -corner / 2);
  painter->setFont(SizedFont(base, corner, false));
  painter->setPen(kAddressColour);
  painter->drawText(version_box, Qt::AlignRight | Qt::AlignBottom,
                    QStringLiteral("lumacast-box %1").arg(QString::fromStdString(text.version)));
}
