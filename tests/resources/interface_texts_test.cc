// Every interface key, looked up the way the windows do (class context, then key), in each
// compiled file embedded in the resource tree.
#include "resources/interface_texts.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QString>
#include <QTranslator>

namespace {

// One row per interface text: the context and key the windows pass to the lookup, and the text the
// English and the Chinese compiled file must each give back for that pair.
struct Text {
  const char* context;
  const char* key;
  const char* english;
  const char* chinese;
};

// Keys are checked one by one rather than as a set of values, because some Chinese texts repeat
// under different keys (STRING_NORMAL and STRING_NORMAL_PROJECTION give the same one), and
// STRING_APP_NAME and STRING_LAODING each sit in a single context, which the cross-context checks
// further down depend on.
const Text kTexts[] = {
    {"GlimmerDialog", "STRING_APP_NAME", "Lumacast", "PCLumacast"},
    {"GlimmerDialog", "STRING_APP_NAME_TITLE", "Orbit Box - Lumacast", "Orbit魔盒-Lumacast"},
    {"GlimmerDialog", "STRING_INPUT_HINT", "Enter The Projection Code", "请输入连接码"},
    {"GlimmerDialog", "STRING_NORMAL", "Desktop", "桌面投屏"},
    {"GlimmerDialog", "STRING_NO_STREAM", "Document", "文档投屏"},
    {"GlimmerDialog", "STRING_NORMAL_PROJECTION", "Desktop Projection", "桌面投屏"},
    {"GlimmerDialog", "STRING_NO_STREAM_PROJECTION", "Document Projection", "文档投屏"},
    {"GlimmerDialog", "STRING_STOP_PROJECTION", "Disconnect", "断开"},
    {"GlimmerDialog", "STRING_CHOOSE_FILE", "+Choose Document", "+选择文档"},
    {"GlimmerDialog", "STRING_DOCUMENT_CHOOSE", "Choose Document", "请选择文档"},
    {"GlimmerDialog", "STRING_DOCUMENT_ALREADY_CHOOSE",
     "Document has been choosed:", "文档已选择:"},
    {"GlimmerDialog", "STRING_DOCUMENT_SIZE_TOO_LARGE", "Not support more than 15M documents",
     "暂不支持超过15M的文档"},
    {"GlimmerDialog", "STRING_DOCUMENT_IS_UNDER_PROCESS",
     "Document is under processing: ", "文档正在处理中:"},
    {"GlimmerDialog", "STRING_TRANSFER_FILE_OK", "Document transfer success", "文档转换成功"},
    {"GlimmerDialog", "STRING_TRANSFER_FILE_FAILED", "Document transfer failed", "文档转换失败"},
    {"GlimmerDialog", "STRING_PROCESS_FILE_FAILED", "Document process failed", "文档处理失败"},
    {"GlimmerDialog", "STRING_NO_CHOOSE_FILE", "One document should be choosed", "请选择文档"},
    {"GlimmerDialog", "STRING_IS_UNDER_CONNECTING", "Connecting...", "正在连接..."},
    {"GlimmerDialog", "STRING_PROJECTION_VERFCODE_FORMAT_WRONG", "Code len is 5!",
     "输入码长度为5位"},
    {"GlimmerDialog", "STRING_PROJECTION_VERFCODE_SAME", "Don't enter the same code",
     "请不要输入重复投屏码"},
    {"GlimmerDialog", "STRING_PROJECTION_FAIED", "Projection failed", "投屏失败"},
    {"GlimmerDialog", "STRING_PROJECTION_FAILED_NO_TV_FOUND", "No TV found!", "无法找到目标TV"},
    {"GlimmerDialog", "STRING_PROJECTION_FAILED_TV_REJECTION", "Projection is rejected!",
     "目标TV拒绝投屏"},
    {"GlimmerDialog", "STRING_PROJECTION_FAILED_TV_BUSY", "TV is used by other pc",
     "目标TV正被其他PC投屏"},
    {"NoStreamProjectionDialog", "STRING_PRE_PAGE", "Pre Page", "上一页"},
    {"NoStreamProjectionDialog", "STRING_NEXT_PAGE", "Next Page", "下一页"},
    {"NoStreamProjectionDialog", "STRING_COMMENT", "Comment", "备注"},
    {"NoStreamProjectionDialog", "STRING_LOCAL_PRE_PAGE", "Local Pre Page", "本地上一页"},
    {"NoStreamProjectionDialog", "STRING_LOCAL_NEXT_PAGE", "Local Next Page", "本地下一页"},
    {"WebView", "STRING_LAODING", "Loading...", "正在加载中..."},
};

// QCoreApplication::translate asks the installed translators and returns the key itself when none
// holds the pair, so a missing text shows up in these tests as its own key.
QString Tr(const char* context, const char* key) {
  return QCoreApplication::translate(context, key);
}

class InterfaceTextsTest : public ::testing::Test {
 protected:
  // Translators are installed on the application object, so one must exist before any test runs;
  // argc and argv are static because QCoreApplication keeps references to them for its whole life.
  static void SetUpTestSuite() {
    static int argc = 1;
    static char name[] = "interface_texts_test";
    static char* argv[] = {name, nullptr};
    app_ = new QCoreApplication(argc, argv);
  }
  // Runs after the last test of the suite, so every test shares the one application built in
  // SetUpTestSuite.
  static void TearDownTestSuite() {
    delete app_;
    app_ = nullptr;
  }

  static QCoreApplication* app_;
};

QCoreApplication* InterfaceTextsTest::app_ = nullptr;

// Both the path constants and the embedded files are checked, so a renamed resource and a stale
// constant fail separately.
TEST_F(InterfaceTextsTest, BothFilesAreInTheResourceTree) {
  EXPECT_STREQ(lumacast::kEnglishTextsPath, ":/value/en_US.qm");
  EXPECT_STREQ(lumacast::kChineseTextsPath, ":/value/zh_CN.qm");
  EXPECT_TRUE(QFile::exists(lumacast::kEnglishTextsPath));
  EXPECT_TRUE(QFile::exists(lumacast::kChineseTextsPath));
}

// Each file is installed alone and removed before the next, so a key missing from the Chinese file
// cannot be answered by the English one.
TEST_F(InterfaceTextsTest, EachFileTranslatesEveryKeyInItsContext) {
  const struct {
    const char* file;
    bool chinese;
  } languages[] = {{lumacast::kEnglishTextsPath, false}, {lumacast::kChineseTextsPath, true}};
  for (const auto& language : languages) {
    SCOPED_TRACE(language.file);
    QTranslator translator;
    ASSERT_TRUE(translator.load(QString::fromUtf8(language.file)));
    ASSERT_TRUE(QCoreApplication::installTranslator(&translator));
    for (const Text& text : kTexts) {
      // For example, STRING_STOP_PROJECTION must come back as Disconnect from the English file and
      // as the Chinese text of its row from the Chinese file.
      const QString expected = QString::fromUtf8(language.chinese ? text.chinese : text.english);
      EXPECT_EQ(Tr(text.context, text.key), expected) << text.context << "::" << text.key;
      // A text translated a second time stays as it is.
      EXPECT_EQ(Tr(text.context, expected.toUtf8().constData()), expected) << text.key;
    }
    // A key the file does not hold, or holds in another context only, shows itself.
    EXPECT_EQ(Tr("GlimmerDialog", "STRING_NOT_IN_THE_FILE"), "STRING_NOT_IN_THE_FILE");
    // STRING_APP_NAME exists only under GlimmerDialog, so asking for it under WebView must fall
    // back to the key, showing lookups are bound to their context.
    EXPECT_EQ(Tr("WebView", "STRING_APP_NAME"), "STRING_APP_NAME");
    // The reverse case: a WebView-only key asked for under GlimmerDialog also comes back
    // unchanged.
    EXPECT_EQ(Tr("GlimmerDialog", "STRING_LAODING"), "STRING_LAODING");
    QCoreApplication::removeTranslator(&translator);
  }
}

// Window texts are built by appending to a translated text; with progress 42 the processing line
// becomes the English prefix followed by 42%.
TEST_F(InterfaceTextsTest, WindowTextsBuiltFromTheKeys) {
  QTranslator translator;
  ASSERT_TRUE(translator.load(QString::fromUtf8(lumacast::kEnglishTextsPath)));
  // Unlike the test above, the return value is not checked here; a failed install shows up as the
  // comparisons below failing.
  QCoreApplication::installTranslator(&translator);
  EXPECT_EQ(Tr("GlimmerDialog", "STRING_APP_NAME_TITLE") + "V1.3.2", "Orbit Box - LumacastV1.3.2");
  EXPECT_EQ(Tr("GlimmerDialog", "STRING_DOCUMENT_IS_UNDER_PROCESS") + QString::number(42) + "%",
            "Document is under processing: 42%");
  // After removal no translator remains, so the lookup falls back to the key.
  QCoreApplication::removeTranslator(&translator);
  // With no translation installed every text is its key.
  EXPECT_EQ(Tr("GlimmerDialog", "STRING_NORMAL_PROJECTION"), "STRING_NORMAL_PROJECTION");
}

}  // namespace
