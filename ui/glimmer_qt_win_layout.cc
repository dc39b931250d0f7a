// GlimmerDialog's widgets: a frameless 400 x 680 window with rounded corners, from top to bottom
// the title bar, the row buttons, the brand, the mode switch with the link-code rows, the start
// buttons and the status labels.
#include <QBitmap>
#include <QCompleter>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QSlider>
#include <QVBoxLayout>

#include "ui/app_version.h"
#include "ui/click_q_label.h"
#include "ui/glimmer_qt_win.h"
#include "ui/interface_font.h"

namespace {

// The window's fixed size; the corner mask and the title bar's background use the same numbers, so
// a size change reaches both.
constexpr int kWidth = 400;
constexpr int kHeight = 680;
constexpr int kCornerRadius = 8;

// Put on the start button by setStartButtonStopStyle; setStartButtonIdleStyle restores
// kGreenButtonStyle, which is defined in interface_font.cc.
const char kRedButtonStyle[] =
    "QPushButton {border-image: url(:/app_images/tearing_normal.png); color: white;}"
    "QPushButton:pressed {border-image: url(:/app_images/tearing_pressed.png);}";

// The groove is 10 px high with a 5 px radius, so its ends are round; the 19 px handle overhangs
// it by 5 px above and below (margin -5px), and its 9 px radius makes it nearly a circle.
const char kSliderStyle[] =
    "QSlider::groove:horizontal {background: white; height: 10px; border-radius: 5px;}"
    "QSlider::handle:horizontal {width: 19px; margin: -5px 0; border-radius: 9px;"
    " background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #7ddc6e, stop:1 #2f9e44);}";

// A fixed-size label with the image centred and not scaled; the parent owns it.
QLabel* ImageLabel(const char* image, int width, int height, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setFixedSize(width, height);
  label->setAlignment(Qt::AlignCenter);
  label->setPixmap(QPixmap(image));
  return label;
}

QLabel* TextLabel(const QString& text, int pixel_size, const char* style, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setFont(InterfaceFont(pixel_size));
  label->setStyleSheet(style);
  return label;
}

// 239 px wide, the same width as a link-code edit. Auto-default is off so that pressing Return in
// a code edit does not press one of these buttons, which a QDialog would otherwise treat as its
// default action.
QPushButton* GreenButton(const QString& text, int height, const char* name, QWidget* parent) {
  auto* button = new QPushButton(text, parent);
  button->setObjectName(name);
  button->setFixedSize(239, height);
  button->setFont(InterfaceFont(16));
  button->setAutoDefault(false);
  button->setDefault(false);
  button->setStyleSheet(kGreenButtonStyle);
  return button;
}

}  // namespace

// With the system frame gone, the window draws its own title bar, whose minimize and close labels
// work through the event filter; the window title still names the window to the desktop.
void GlimmerDialog::buildWindow() {
  setWindowFlags(Qt::FramelessWindowHint | Qt::WindowSystemMenuHint);
  setFixedSize(kWidth, kHeight);
  setStyleSheet("QDialog {border-image: url(:/app_images/bg.png)}");
  setContentsMargins(0, 0, 0, 0);
  setWindowTitle(tr("STRING_APP_NAME"));

  // The corners outside the rounded rectangle are cut away.
  QBitmap mask(kWidth, kHeight);
  // In a 1-bit mask, color0 is cut away and color1 is kept, so the bitmap starts fully cut and the
  // rounded rectangle paints back the visible part; the painter must end before setMask reads the
  // bitmap.
  mask.fill(Qt::color0);
  QPainter painter(&mask);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setBrush(Qt::color1);
  painter.setPen(Qt::NoPen);
  painter.drawRoundedRect(0, 0, kWidth, kHeight, kCornerRadius, kCornerRadius);
  painter.end();
  setMask(mask);

  // Blocks stack from the top with fixed gaps of 55, 58, 10 and 10 px; the final stretch takes
  // whatever is left of the 680 px height, so the blocks stay pinned to the top.
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addWidget(buildTitleBar());
  column->addWidget(buildRowButtons());
  column->addSpacing(55);
  column->addWidget(buildBrand());
  column->addSpacing(58);
  column->addWidget(buildModeAndCodes());
  column->addSpacing(10);
  column->addWidget(buildButtons());
  column->addSpacing(10);
  column->addWidget(buildStatus());
  column->addStretch(1);
}

QWidget* GlimmerDialog::buildTitleBar() {
  auto* bar = new QWidget(this);
  auto* grid = new QGridLayout(bar);
  grid->setSpacing(0);
  grid->setContentsMargins(0, 0, 0, 0);

  // The background and the title row share grid cell (0, 0), so the row lies over head.png.
  auto* background = new QLabel(bar);
  background->setFixedSize(kWidth, 52);
  background->setStyleSheet("QLabel {border-image: url(:/app_images/head.png)}");
  grid->addWidget(background, 0, 0);

  auto* row = new QHBoxLayout();
  row->setSpacing(0);
  row->setContentsMargins(0, 0, 0, 0);
  // The title reads as the translated name, then V, then the version.
  lbTitle_ = TextLabel(tr("STRING_APP_NAME_TITLE") + "V" + kAppVersion, 16,
                       "QLabel {padding-left:18;color: white;}", bar);
  lbTitle_->setObjectName("titleLabel");
  lbTitle_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  // Stretch 1 gives the title all spare width, which pushes the minimize and close icons to the
  // right edge.
  row->addWidget(lbTitle_, 1);
  row->addWidget(ImageLabel(":/app_images/line.png", 2, 30, bar));
  lbMinimize_ = ImageLabel(":/app_images/minimize.png", 30, 30, bar);
  lbMinimize_->setObjectName("minimizeLabel");
  lbMinimize_->setStyleSheet("QLabel:hover {border-image: url(:/app_images/minimize_bg.png)}");
  row->addWidget(lbMinimize_);
  row->addWidget(ImageLabel(":/app_images/line.png", 2, 40, bar));
  lbCloseDialog_ = ImageLabel(":/app_images/close.png", 40, 30, bar);
  lbCloseDialog_->setObjectName("closeLabel");
  lbCloseDialog_->setStyleSheet("QLabel:hover {border-image: url(:/app_images/close_bg.png)}");
  row->addWidget(lbCloseDialog_);
  grid->addLayout(row, 0, 0);

  // The window's eventFilter receives these two labels' events, and that is how minimize and close
  // act.
  lbMinimize_->installEventFilter(this);
  lbCloseDialog_->installEventFilter(this);
  return bar;
}

// The add and delete icons sit at the top right and call onAddProjectionClicked and
// onDeleteProjectionClicked.
QWidget* GlimmerDialog::buildRowButtons() {
  row_buttons_ = new QWidget(this);
  auto* grid = new QGridLayout(row_buttons_);
  grid->setContentsMargins(10, 10, 10, 10);
  grid->setAlignment(Qt::AlignRight | Qt::AlignTop);
  lbAddProjection_ = new ClickQLabel(row_buttons_);
  lbAddProjection_->setObjectName("addRowLabel");
  lbAddProjection_->setFixedSize(24, 24);
  lbAddProjection_->setPixmap(QPixmap(":/app_images/add.png"));
  lbDeleteProjection_ = new ClickQLabel(row_buttons_);
  lbDeleteProjection_->setObjectName("deleteRowLabel");
  lbDeleteProjection_->setFixedSize(24, 24);
  lbDeleteProjection_->setPixmap(QPixmap(":/app_images/delete.png"));
  grid->addWidget(lbAddProjection_, 0, 0);
  grid->addWidget(lbDeleteProjection_, 0, 1);
  connect(lbAddProjection_, &ClickQLabel::clicked, this, &GlimmerDialog::onAddProjectionClicked);
  connect(lbDeleteProjection_, &ClickQLabel::clicked, this,
          &GlimmerDialog::onDeleteProjectionClicked);
  return row_buttons_;
}

QWidget* GlimmerDialog::buildBrand() {
  auto* brand = new QWidget(this);
  auto* column = new QVBoxLayout(brand);
  column->setContentsMargins(0, 0, 0, 0);
  auto* logo = new ClickQLabel(brand);
  logo->setFixedSize(60, 60);
  logo->setPixmap(QPixmap(":/app_images/logo.png"));
  column->addWidget(logo, 0, Qt::AlignHCenter);
  auto* name = TextLabel(tr("STRING_APP_NAME"), 16, "QLabel {color: #595d61;}", brand);
  name->setObjectName("appNameLabel");
  name->setAlignment(Qt::AlignCenter);
  column->addWidget(name, 0, Qt::AlignHCenter);
  return brand;
}

QWidget* GlimmerDialog::buildModeAndCodes() {
  auto* block = new QWidget(this);
  auto* column = new QVBoxLayout(block);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(10);
  column->setAlignment(Qt::AlignHCenter);

  mode_row_ = new QWidget(block);
  mode_row_->setObjectName("modeRow");
  auto* row = new QHBoxLayout(mode_row_);
  row->setContentsMargins(0, 0, 0, 0);
  auto* desktop = TextLabel(tr("STRING_NORMAL"), 16, "QLabel {color: #595d61;}", mode_row_);
  desktop->setFixedSize(80, 20);
  desktop->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  mode_slider_ = new QSlider(Qt::Horizontal, mode_row_);
  mode_slider_->setObjectName("modeSlider");
  mode_slider_->setFixedSize(60, 30);
  // Range 0 to 1: the slot receives 0 when the handle is at the desktop label on the left and 1
  // when it is at the document label on the right.
  mode_slider_->setRange(0, 1);
  mode_slider_->setStyleSheet(kSliderStyle);
  auto* document = TextLabel(tr("STRING_NO_STREAM"), 16, "QLabel {color: #595d61;}", mode_row_);
  document->setFixedSize(80, 20);
  row->addWidget(desktop);
  row->addWidget(mode_slider_);
  row->addWidget(document);
  connect(mode_slider_, &QSlider::valueChanged, this,
          &GlimmerDialog::onProjecionModeChangeClicked);
  column->addWidget(mode_row_, 0, Qt::AlignHCenter);

  // One completer for the whole window, showing at most three entries at a time.
  completer_ = new QCompleter(this);
  completer_->setMaxVisibleItems(3);
  // A code is 1 to 5 ASCII letters or digits: the validator accepts "ab12C" but refuses a sixth
  // character, or any other sign, as it is typed.
  const QRegularExpression code_pattern("[A-Za-z0-9]{1,5}");
  for (int i = 0; i < kRows; ++i) {
    code_rows_[i] = new QGroupBox(block);
    // 249 = 239 + 5 on each side, the frame around the edit that is placed at x 5 below.
    code_rows_[i]->setFixedSize(249, 43);
    code_rows_[i]->setStyleSheet("QGroupBox {border-image: url(:/app_images/text_bg.png)}");
    code_edits_[i] = new QLineEdit(code_rows_[i]);
    code_edits_[i]->move(5, 0);  // centred in its frame, clear of a group box's title space
    // The edits are named linkCodeEdit1 and linkCodeEdit2, numbered from 1.
    code_edits_[i]->setObjectName(QString("linkCodeEdit%1").arg(i + 1));
    code_edits_[i]->setFixedSize(239, 43);
    code_edits_[i]->setStyleSheet(
        "QLineEdit {border-width:0;border-style:outset; background:rgba(0,0,0,0%);}");
    code_edits_[i]->setAlignment(Qt::AlignCenter);
    code_edits_[i]->setFont(InterfaceFont(16));
    code_edits_[i]->setPlaceholderText(tr("STRING_INPUT_HINT"));
    code_edits_[i]->setValidator(new QRegularExpressionValidator(code_pattern, code_edits_[i]));
    column->addWidget(code_rows_[i], 0, Qt::AlignHCenter);
  }
  // Only the first row shows at start, matching link_num_ = 1.
  code_rows_[1]->hide();
  return block;
}

QWidget* GlimmerDialog::buildButtons() {
  auto* block = new QWidget(this);
  auto* column = new QVBoxLayout(block);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  start_button_ = GreenButton(tr("STRING_NORMAL_PROJECTION"), 54, "startButton", block);
  // Connected to released, which, unlike the choose button's clicked, is also emitted when the
  // pointer leaves a pressed button.
  connect(start_button_, &QPushButton::released, this,
          &GlimmerDialog::onStartOrStopProjectionButtonClicked);
  column->addWidget(start_button_, 0, Qt::AlignHCenter);

  document_pair_ = new QWidget(block);
  auto* pair = new QVBoxLayout(document_pair_);
  pair->setContentsMargins(0, 0, 0, 0);
  pair->setSpacing(0);
  choose_button_ = GreenButton(tr("STRING_CHOOSE_FILE"), 40, "chooseButton", document_pair_);
  connect(choose_button_, &QPushButton::clicked, this, &GlimmerDialog::onOpenNoStreamDialog);
  document_start_button_ =
      GreenButton(tr("STRING_NO_STREAM_PROJECTION"), 54, "documentStartButton", document_pair_);
  connect(document_start_button_, &QPushButton::released, this,
          &GlimmerDialog::onStartOrStopProjectionInNoStreamButtonClicked);
  pair->addWidget(choose_button_, 0, Qt::AlignHCenter);
  pair->addWidget(document_start_button_, 0, Qt::AlignHCenter);
  column->addWidget(document_pair_, 0, Qt::AlignHCenter);
  // Hidden at start, so only the desktop start button shows.
  document_pair_->hide();
  return block;
}

QWidget* GlimmerDialog::buildStatus() {
  auto* block = new QWidget(this);
  auto* column = new QVBoxLayout(block);
  column->setContentsMargins(10, 0, 10, 0);
  // The red message label; word wrap lets a long reason run over several lines within the 10 px
  // side margins.
  message_label_ = TextLabel(QString(), 14, "QLabel {padding-bottom:10; color: #fb4848;}", block);
  message_label_->setObjectName("messageLabel");
  message_label_->setAlignment(Qt::AlignCenter);
  message_label_->setWordWrap(true);
  // Holds the chosen document's name, set by onOpenNoStreamDialog and cleared when the file is too
  // large.
  document_label_ = TextLabel(QString(), 14, "QLabel {padding-bottom:10}", block);
  document_label_->setObjectName("documentLabel");
  document_label_->setAlignment(Qt::AlignCenter);
  document_label_->setWordWrap(true);
  column->addWidget(message_label_);
  column->addWidget(document_label_);
  return block;
}

// The green idle look, the same style the button gets when it is built.
void GlimmerDialog::setStartButtonIdleStyle() { start_button_->setStyleSheet(kGreenButtonStyle); }

void GlimmerDialog::setStartButtonStopStyle() { start_button_->setStyleSheet(kRedButtonStyle); }
