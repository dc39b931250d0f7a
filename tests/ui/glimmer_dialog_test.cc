// The main window driven like a user would: real clicks and keys on a private X server, inside a
// network namespace of the test's own.
#include <QAbstractItemView>
#include <QCompleter>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRawFont>
#include <QStringListModel>
#include <QTemporaryDir>
#include <QTextLayout>

#include "tests/ui/glimmer_window_helpers.h"
#include "tests/ui/ui_test_env.h"
#include "ui/document_display_name.h"
#include "ui/link_code_history.h"

namespace {

using namespace ui_test;

// Fixture for the main-window tests; every test builds its own window through OpenWindow, so
// nothing carries over from one test to the next apart from files on disk.
class GlimmerDialogTest : public ::testing::Test {
 protected:
  // Each test is skipped when the environment could not set up its network namespace. The
  // link-code history file is removed first, so a window starts with no history unless the test
  // writes one.
  void SetUp() override {
    if (!Environment::namespaceReady()) GTEST_SKIP() << "needs root for a network namespace";
    QFile::remove(LinkCodeHistory::defaultPath());
  }

  // EXPECT rather than ASSERT keeps the test going when exposure times out, and the window is
  // still returned. The unique_ptr lets a test destroy the window at a chosen point with reset().
  std::unique_ptr<GlimmerDialog> OpenWindow() {
    auto window = std::make_unique<GlimmerDialog>();
    window->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    return window;
  }
};

TEST_F(GlimmerDialogTest, ShowsItsFramelessLayoutInEnglish) {
  auto window = OpenWindow();
  // The window has a fixed 400 by 680 size, so the mask probes below are given in those pixel
  // coordinates.
  EXPECT_EQ(window->size(), QSize(400, 680));
  EXPECT_TRUE(window->windowFlags() & Qt::FramelessWindowHint);
  EXPECT_EQ(window->windowTitle(), "Lumacast");
  // The corners are cut away, the rest is the window.
  EXPECT_FALSE(window->mask().contains(QPoint(0, 0)));
  // The bottom-right pixel is the opposite cut corner. The centre point (200, 340) must stay
  // inside the mask.
  EXPECT_FALSE(window->mask().contains(QPoint(399, 679)));
  EXPECT_TRUE(window->mask().contains(QPoint(200, 340)));

  EXPECT_EQ(Child<QLabel>(window.get(), "titleLabel")->text(), "Orbit Box - LumacastV1.3.2");
  EXPECT_EQ(StartButton(window.get())->text(), "Desktop Projection");
  EXPECT_EQ(CodeEdit(window.get(), 0)->placeholderText(), "Enter The Projection Code");
  EXPECT_TRUE(CodeRow(window.get(), 0)->isVisible());
  EXPECT_FALSE(CodeRow(window.get(), 1)->isVisible());
  EXPECT_FALSE(Child<QPushButton>(window.get(), "chooseButton")->isVisible());

  // The title fits its bar and the start button's text fits the button.
  QLabel* title = Child<QLabel>(window.get(), "titleLabel");
  // The title needs 18 pixels of slack beyond its text advance; the start button needs more than
  // 20.
  EXPECT_LE(title->fontMetrics().horizontalAdvance(title->text()) + 18, title->width());
  QPushButton* start = StartButton(window.get());
  EXPECT_LT(start->fontMetrics().horizontalAdvance(start->text()), start->width() - 20);

  // The screenshot directory is created first because saving an image does not create missing
  // directories.
  QDir().mkpath(LC_SCREENSHOT_DIR);
  EXPECT_TRUE(ScreenShot(window.get()).save(LC_SCREENSHOT_DIR "/main_window_en.png"));
  SwitchToDocumentMode(window.get());
  // Switching mode is only known to have happened once the document chooser button becomes
  // visible.
  EXPECT_TRUE(QTest::qWaitFor(
      [&] { return Child<QPushButton>(window.get(), "chooseButton")->isVisible(); }));
  Click(Child<QLabel>(window.get(), "addRowLabel"));
  QTest::qWait(50);  // let the layout settle before the picture
  EXPECT_TRUE(ScreenShot(window.get()).save(LC_SCREENSHOT_DIR "/main_window_document_en.png"));
}

// Every glyph of `text` in `font` comes from a font that has it (no empty boxes).
bool RendersWholly(const QString& text, const QFont& font) {
  // Laying out a single line makes Qt resolve the text to glyphs, including any fallback fonts.
  // Glyph index 0 is the font's missing-glyph box.
  QTextLayout layout(text, font);
  layout.beginLayout();
  layout.createLine();
  layout.endLayout();
  for (const QGlyphRun& run : layout.glyphRuns()) {
    for (quint32 glyph : run.glyphIndexes()) {
      if (glyph == 0) return false;
    }
  }
  // Empty text yields no glyph runs and counts as not rendered, so an untranslated empty string
  // fails the check.
  return !layout.glyphRuns().isEmpty();
}

TEST_F(GlimmerDialogTest, ShowsItsTextsInChinese) {
  // The window translates its texts when it is built. The Chinese translator therefore replaces
  // the test environment's one only around construction, and the English one is put back at once
  // so later tests read English.
  QTranslator chinese;
  ASSERT_TRUE(chinese.load(QString::fromLatin1(lumacast::kChineseTextsPath)));
  QCoreApplication::removeTranslator(Environment::translator());
  QCoreApplication::installTranslator(&chinese);
  auto window = OpenWindow();
  QCoreApplication::removeTranslator(&chinese);
  QCoreApplication::installTranslator(Environment::translator());

  QLabel* title = Child<QLabel>(window.get(), "titleLabel");
  EXPECT_EQ(title->text(), QString::fromUtf8("Orbit魔盒-LumacastV1.3.2"));
  EXPECT_EQ(StartButton(window.get())->text(), QString::fromUtf8("桌面投屏"));
  // Both the title and the start button are checked against their own fonts, each with the text
  // that widget shows.
  for (QWidget* widget :
       {static_cast<QWidget*>(title), static_cast<QWidget*>(StartButton(window.get()))}) {
    const QString text = widget == title ? title->text() : StartButton(window.get())->text();
    EXPECT_TRUE(RendersWholly(text, widget->font())) << text.toStdString();
  }
  EXPECT_TRUE(RendersWholly(CodeEdit(window.get(), 0)->placeholderText(),
                            CodeEdit(window.get(), 0)->font()));
  EXPECT_TRUE(ScreenShot(window.get()).save(LC_SCREENSHOT_DIR "/main_window_zh.png"));
  SwitchToDocumentMode(window.get());
  QTest::qWait(50);  // let the layout settle before the picture
  EXPECT_TRUE(ScreenShot(window.get()).save(LC_SCREENSHOT_DIR "/main_window_document_zh.png"));
}

// With no translator installed the raw keys show. The title is its key with the version suffix
// appended.
TEST_F(GlimmerDialogTest, WithoutTranslationsTheKeysShow) {
  QCoreApplication::removeTranslator(Environment::translator());
  auto window = OpenWindow();
  QCoreApplication::installTranslator(Environment::translator());
  EXPECT_EQ(StartButton(window.get())->text(), "STRING_NORMAL_PROJECTION");
  EXPECT_EQ(Child<QLabel>(window.get(), "titleLabel")->text(), "STRING_APP_NAME_TITLEV1.3.2");
}

TEST_F(GlimmerDialogTest, RefusesMalformedCodesWithoutConnecting) {
  const QString code = CodeOf(kBoxAddress);
  const QString other = CodeOf(kSecondBoxAddress);
  // Each row is one set of typed codes and the message it must produce. Four cases fail the length
  // check and one repeats a code; the log counts checked at the end depend on that split.
  const struct {
    QStringList rows;
    const char* message;
  } cases[] = {
      {{code.left(4)}, "Code len is 5!"},         {{""}, "Code len is 5!"},
      {{code, code.left(4)}, "Code len is 5!"},   {{code, code}, "Don't enter the same code"},
      {{other.left(3), other}, "Code len is 5!"},
  };
  // Both boxes listen, so any connection attempt would be counted rather than refused.
  SilentBox box(kBoxAddress);
  SilentBox second_box(kSecondBoxAddress);
  ASSERT_TRUE(box.listening() && second_box.listening());
  auto window = OpenWindow();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rows.join(",").toStdString());
    QWidget* w = window.get();
    // Add or delete is clicked until the second row's visibility matches the number of codes in
    // the case.
    while (CodeRow(w, 1)->isVisible() != (c.rows.size() == 2)) {
      Click(Child<QLabel>(w, c.rows.size() == 2 ? "addRowLabel" : "deleteRowLabel"));
    }
    for (int i = 0; i < c.rows.size(); ++i) TypeCode(w, i, c.rows[i]);
    QElapsedTimer pressed;
    pressed.start();
    Click(StartButton(w));
    // A reply in under a second shows that validation happened before any network wait.
    EXPECT_LT(pressed.elapsed(), 1000);  // no wait for a box
    EXPECT_EQ(MessageLabel(w)->text(), c.message);
    EXPECT_EQ(window->state(), Pc_State_Idle);
  }
  // The closing log checks expect four length-failure lines and one duplicate-code line, matching
  // the table.
  QTest::qWait(200);  // a connection would have arrived by now
  EXPECT_EQ(box.connections() + second_box.connections(), 0);
  EXPECT_TRUE(WaitForUiLog("remote server code len is not 5", 4));
  EXPECT_TRUE(WaitForUiLog("projection code is the same", 1));
}

// The box accepts connections but never answers. Codes that differ only in letter case pass the
// duplicate check, so both rows connect.
TEST_F(GlimmerDialogTest, CodesThatDifferOnlyInCaseGoAheadAndFindNoTv) {
  SilentBox box(kBoxAddress);  // takes the connections, never answers
  ASSERT_TRUE(box.listening());
  auto window = OpenWindow();
  QWidget* w = window.get();
  Click(Child<QLabel>(w, "addRowLabel"));
  TypeCode(w, 0, CodeOf(kBoxAddress));
  TypeCode(w, 1, CodeOf(kBoxAddress).toLower());
  QString shown_while_waiting;
  // The timer fires while Click is still inside the 4 to 6 second wait, so the message label is
  // read mid-attempt.
  QTimer::singleShot(300, w, [&] { shown_while_waiting = MessageLabel(w)->text(); });
  QElapsedTimer waited;
  waited.start();
  Click(StartButton(w));
  EXPECT_GE(waited.elapsed(), 4000);
  EXPECT_LT(waited.elapsed(), 6000);
  EXPECT_EQ(shown_while_waiting, "Connecting...");
  EXPECT_EQ(MessageLabel(w)->text(), "No TV found!");
  EXPECT_EQ(window->state(), Pc_State_Idle);
  EXPECT_EQ(box.connections(), 2);  // one control connection per row
}

// No box is running here. The delayed second press lands 500 ms into the first attempt's wait.
TEST_F(GlimmerDialogTest, SecondPressDuringTheWaitIsIgnoredAndTheButtonWorksAfterwards) {
  auto window = OpenWindow();
  QWidget* w = window.get();
  TypeCode(w, 0, CodeOf(kBoxAddress));
  ClickLater(StartButton(w), 500);
  QElapsedTimer waited;
  waited.start();
  Click(StartButton(w));
  EXPECT_GE(waited.elapsed(), 4000);
  EXPECT_LT(waited.elapsed(), 6000);  // the second press did not start a wait of its own
  // "projection is staring" is logged once, for the refused second press, and the total wait stays
  // within a single attempt's time.
  EXPECT_TRUE(WaitForUiLog("projection is staring"));
  EXPECT_EQ(UiLogCount("projection is staring"), 1);
  EXPECT_EQ(MessageLabel(w)->text(), "No TV found!");

  // At once usable again: the next press starts another attempt.
  QString shown_while_waiting;
  // -1 shows whether the timer ran at all.
  int state_while_waiting = -1;
  QTimer::singleShot(300, w, [&] {
    shown_while_waiting = MessageLabel(w)->text();
    state_while_waiting = window->state();
  });
  Click(StartButton(w));
  EXPECT_EQ(shown_while_waiting, "Connecting...");
  EXPECT_EQ(state_while_waiting, Pc_State_Init);
  EXPECT_EQ(MessageLabel(w)->text(), "No TV found!");
}

// The row count stays between one and two. An add at two and a delete at one only log a line, and
// text typed into the hidden second row survives hiding.
TEST_F(GlimmerDialogTest, RowsGrowToTwoShrinkToOneAndKeepTheirText) {
  auto window = OpenWindow();
  QWidget* w = window.get();
  QLabel* add = Child<QLabel>(w, "addRowLabel");
  QLabel* remove = Child<QLabel>(w, "deleteRowLabel");

  Click(add);
  EXPECT_TRUE(CodeRow(w, 1)->isVisible());
  Click(add);
  EXPECT_TRUE(CodeRow(w, 0)->isVisible());
  EXPECT_TRUE(CodeRow(w, 1)->isVisible());
  EXPECT_TRUE(WaitForUiLog("link_num_ is larget than 3"));

  TypeCode(w, 1, "QWERT");
  Click(remove);
  EXPECT_FALSE(CodeRow(w, 1)->isVisible());
  Click(remove);
  EXPECT_TRUE(CodeRow(w, 0)->isVisible());
  EXPECT_FALSE(CodeRow(w, 1)->isVisible());
  EXPECT_TRUE(WaitForUiLog("link_num_ is equal 0"));
  // One more add shows two rows again (the count did not fall below one).
  Click(add);
  EXPECT_TRUE(CodeRow(w, 1)->isVisible());
  EXPECT_EQ(CodeEdit(w, 1)->text(), "QWERT");
}

TEST_F(GlimmerDialogTest, CodeRowsTakeOnlyFiveLettersOrDigits) {
  auto window = OpenWindow();
  // Only letters and digits are kept, up to five. "a-b c_1234567" keeps a, b, c, 1, 2 and so
  // becomes "abc12".
  QTest::keyClicks(CodeEdit(window.get(), 0), "a-b c_1234567");
  EXPECT_EQ(CodeEdit(window.get(), 0)->text(), "abc12");
}

// The history file mixes LF and CRLF line endings and repeats AAAAA. Loading keeps the first
// occurrence of each code in file order.
TEST_F(GlimmerDialogTest, HistoryDropsDuplicatesAndCompletesCodes) {
  {
    QFile file(LinkCodeHistory::defaultPath());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("AAAAA\nBBBBB\r\nAAAAA");
  }
  auto window = OpenWindow();
  QLineEdit* edit = CodeEdit(window.get(), 0);
  ASSERT_NE(edit->completer(), nullptr);
  auto* model = qobject_cast<QStringListModel*>(edit->completer()->model());
  ASSERT_NE(model, nullptr);
  EXPECT_EQ(model->stringList(), QStringList({"AAAAA", "BBBBB"}));
  // Both rows share one completer object.
  EXPECT_EQ(CodeEdit(window.get(), 1)->completer(), edit->completer());

  edit->setFocus();
  // Typing "B" narrows the completions to the single code starting with it.
  QTest::keyClicks(edit, "B");
  EXPECT_TRUE(QTest::qWaitFor([&] { return edit->completer()->popup()->isVisible(); }));
  EXPECT_EQ(edit->completer()->completionCount(), 1);
  EXPECT_EQ(edit->completer()->currentCompletion(), "BBBBB");
  // Escape closes the popup so it does not outlive the window.
  QTest::keyClick(edit->completer()->popup(), Qt::Key_Escape);

  // Destroying the window writes the history back. Codes are joined with LF, with no trailing
  // newline.
  window.reset();
  QFile file(LinkCodeHistory::defaultPath());
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(file.readAll(), QByteArray("AAAAA\nBBBBB"));
  // Written through a temporary file that was renamed: nothing else is left beside it.
  const QStringList left = QDir(Environment::logDir()).entryList({"lc_linkcode_history*"});
  EXPECT_EQ(left, QStringList({"lc_linkcode_history.log"}));
}

// With no history file the rows get no completer, and destroying the window still writes an empty
// history file.
TEST_F(GlimmerDialogTest, WithoutAHistoryFileTheRowsOfferNothing) {
  auto window = OpenWindow();
  EXPECT_EQ(CodeEdit(window.get(), 0)->completer(), nullptr);
  window.reset();
  // An empty history is written as an empty file.
  QFile file(LinkCodeHistory::defaultPath());
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_TRUE(file.readAll().isEmpty());
}

TEST_F(GlimmerDialogTest, RefusesDocumentsOfFifteenMebibytes) {
  QTemporaryDir folder;
  // 15728640 is 15 × 1024 × 1024. A document of exactly that size is refused and its label stays
  // empty; one byte less is taken and handed to LibreOffice, which then fails on the zero-filled
  // content.
  const struct {
    const char* name;
    qint64 size;
    const char* message;
    const char* label;
  } cases[] = {
      {"exactly.pptx", 15728640, "Not support more than 15M documents", ""},
      // Taken, and with no document service given to this PC's own, whose LibreOffice finds no
      // presentation in it.
      {"one byte less.pptx", 15728639,
       "LibreOffice could not read one byte less.pptx as a presentation",
       "Document has been choosed:one byte less.pptx"},
  };
  auto window = OpenWindow();
  SwitchToDocumentMode(window.get());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QString path = folder.filePath(c.name);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // Resizing creates the file at the wanted size without writing any data.
    ASSERT_TRUE(file.resize(c.size));
    file.close();
    ChooseDocument(window.get(), path);
    EXPECT_EQ(MessageLabel(window.get())->text(), c.message);
    EXPECT_EQ(DocumentLabel(window.get())->text(), c.label);
  }
}

TEST_F(GlimmerDialogTest, UploadProgressShowsItsPercentageUntilTheEnd) {
  auto window = OpenWindow();
  // Progress below 100 is shown as a percentage, and 100 leaves the last message in place.
  window->onUploadFileProgress(42);
  EXPECT_EQ(MessageLabel(window.get())->text(), "Document is under processing: 42%");
  window->onUploadFileProgress(100);  // the end is not shown: the outcome follows
  EXPECT_EQ(MessageLabel(window.get())->text(), "Document is under processing: 42%");
}

TEST(DocumentDisplayNameTest, ShortensLongBaseNames) {
  const struct {
    const char* path;
    const char* shown;
  } cases[] = {
      {"/d/abcdefghijklmnopqrstuvwxy.pptx", "abcdefghijklmnopqrstu..."},  // 25 characters
      {"/d/abcdefghijklmnopqrst.pptx", "abcdefghijklmnopqrst.pptx"},      // 20 characters
      {"/d/abcdefghijklmnopqrstu.ppt", "abcdefghijklmnopqrstu..."},       // 21 characters
      {"/d/report.final.pptx", "report.pptx"},
      {"/d/文档演示.pptx", "文档演示.pptx"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DocumentDisplayName(QString::fromUtf8(c.path)), QString::fromUtf8(c.shown));
  }
}

TEST_F(GlimmerDialogTest, TitleBarMinimisesClosesAndTheWindowDrags) {
  auto window = OpenWindow();
  QWindow* handle = window->windowHandle();
  const QPoint start = window->pos();
  // Dragged by an empty spot beside the logo; the pointer travels on the screen, so its place in
  // the window changes as the window follows.
  const QPoint grip = window->mapToGlobal(QPoint(30, 200));
  QTest::mousePress(handle, Qt::LeftButton, Qt::NoModifier, window->mapFromGlobal(grip));
  for (const QPoint travel : {QPoint(30, 20), QPoint(60, 40)}) {
    QTest::mouseMove(handle, window->mapFromGlobal(grip + travel));
  }
  QTest::mouseRelease(handle, Qt::LeftButton, Qt::NoModifier,
                      window->mapFromGlobal(grip + QPoint(60, 40)));
  EXPECT_TRUE(QTest::qWaitFor([&] { return window->pos() == start + QPoint(60, 40); }))
      << start.x() << "," << start.y() << " -> " << window->pos().x() << "," << window->pos().y();

  Click(Child<QLabel>(window.get(), "minimizeLabel"));
  EXPECT_TRUE(window->isMinimized());
  // The window is restored first so the close label can be clicked.
  window->showNormal();
  Click(Child<QLabel>(window.get(), "closeLabel"));
  EXPECT_FALSE(window->isVisible());
  EXPECT_TRUE(WaitForUiLog("lbCloseDialog_ is push"));
}

}  // namespace

LUMACAST_UI_TEST_MAIN()
