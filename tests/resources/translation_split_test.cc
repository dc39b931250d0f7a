// The build step that turns the two-language translation source into per-language files: run for
// real (cmake script, then lrelease) on a small source, and the compiled files read back.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTranslator>

namespace {

// A small two-language source: the Chinese text in translation and the English one in extra-en_US,
// one message with no English text, the same key under two contexts, and texts with semicolons,
// brackets, @ONLY@ and ${HOME}, which carry meaning in cmake and must come through as plain
// characters.
const char kSource[] = R"(<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN" sourcelanguage="en_US">
<context>
    <name>GlimmerDialog</name>
    <message>
        <source>STRING_PLAIN</source>
        <translation>桌面投屏</translation>
        <extra-en_US>Desktop</extra-en_US>
    </message>
    <message>
        <source>STRING_MARKS</source>
        <translation>a;b [c] &amp; &lt;d&gt;</translation>
        <extra-en_US>x;y [z] &amp; &quot;q&quot; @ONLY@ ${HOME}</extra-en_US>
    </message>
    <message>
        <source>STRING_CHINESE_ONLY</source>
        <translation>仅中文</translation>
    </message>
</context>
<context>
    <name>WebView</name>
    <message>
        <source>STRING_PLAIN</source>
        <translation>正在加载中...</translation>
        <extra-en_US>Loading...</extra-en_US>
    </message>
</context>
</TS>
)";

class TranslationSplitTest : public ::testing::Test {
 protected:
  // Qt allows one application object per process, so one is made only when none exists yet; argc
  // and argv are static because the application keeps references to them.
  void SetUp() override {
    static int argc = 1;
    static char name[] = "translation_split_test";
    static char* argv[] = {name, nullptr};
    if (QCoreApplication::instance() == nullptr) app_.reset(new QCoreApplication(argc, argv));
    ASSERT_TRUE(dir_.isValid());
  }

  // True only when the file opened and every byte was written.
  bool WriteFile(const QString& name, const QByteArray& bytes) {
    QFile file(dir_.filePath(name));
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
  }

  // Splits kSource and compiles both languages; true when every tool succeeded.
  bool Build() {
    // The wrapper includes the split script and calls its function with the source and output
    // paths, which cmake -P receives as SRC and OUT through -D.
    const QByteArray wrapper = QByteArray("include(\"") + LC_SPLIT_SCRIPT +
                               "\")\nlumacast_split_translations(\"${SRC}\" \"${OUT}\")\n";
    if (!WriteFile("source.ts", kSource) || !WriteFile("wrapper.cmake", wrapper)) return false;
    const QString out = dir_.filePath("out");
    // QProcess::execute returns the tool's exit code, and a negative value when it could not be
    // started or crashed, so anything but 0 ends the build.
    if (QProcess::execute(LC_CMAKE_COMMAND, {"-DSRC=" + dir_.filePath("source.ts"), "-DOUT=" + out,
                                             "-P", dir_.filePath("wrapper.cmake")}) != 0) {
      return false;
    }
    for (const char* language : {"en_US", "zh_CN"}) {
      const QString base = out + "/" + language;
      // lrelease compiles each split .ts into the .qm that QTranslator reads back.
      if (QProcess::execute(LC_LRELEASE, {"-silent", base + ".ts", "-qm", base + ".qm"}) != 0) {
        return false;
      }
    }
    return true;
  }

  std::unique_ptr<QCoreApplication> app_;
  QTemporaryDir dir_;
};

TEST_F(TranslationSplitTest, EachLanguageGetsItsOwnTextsAndMissingOnesShowTheKey) {
  ASSERT_TRUE(Build());
  const struct {
    const char* language;
    const char* plain;
    const char* marks;
    const char* chinese_only;
    const char* web_plain;
  } cases[] = {
      {"en_US", "Desktop", "x;y [z] & \"q\" @ONLY@ ${HOME}", "STRING_CHINESE_ONLY", "Loading..."},
      {"zh_CN", "桌面投屏", "a;b [c] & <d>", "仅中文", "正在加载中..."},
  };
  // One translator at a time, removed after its checks, so the English file's fallback to the key
  // for STRING_CHINESE_ONLY is not hidden by the Chinese file.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.language);
    QTranslator translator;
    ASSERT_TRUE(translator.load(dir_.filePath(QString("out/") + c.language + ".qm")));
    QCoreApplication::installTranslator(&translator);
    EXPECT_EQ(QCoreApplication::translate("GlimmerDialog", "STRING_PLAIN"),
              QString::fromUtf8(c.plain));
    EXPECT_EQ(QCoreApplication::translate("GlimmerDialog", "STRING_MARKS"),
              QString::fromUtf8(c.marks));
    EXPECT_EQ(QCoreApplication::translate("GlimmerDialog", "STRING_CHINESE_ONLY"),
              QString::fromUtf8(c.chinese_only));
    // The same key under WebView must give WebView's own text, so the split keeps contexts apart.
    EXPECT_EQ(QCoreApplication::translate("WebView", "STRING_PLAIN"),
              QString::fromUtf8(c.web_plain));
    QCoreApplication::removeTranslator(&translator);
  }
}

}  // namespace
