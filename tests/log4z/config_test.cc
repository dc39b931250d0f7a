// Configuration files: sections become loggers, warnings name the offending line, reloads apply.
#include <cstdio>

#include "log4z/config_parser.h"
#include "tests/log4z/log4z_fixture.h"

namespace {

// Each WriteConfig call rewrites the same dir_/log4z.cfg, so a later write changes what a
// following ReloadConfig reads without the manager being given a new path.
class ConfigTest : public Log4zFixture {
 protected:
  std::string WriteConfig(const std::string& text) {
    const std::string path = dir_ + "/log4z.cfg";
    FILE* out = fopen(path.c_str(), "w");
    EXPECT_NE(out, nullptr);
    fputs(text.c_str(), out);
    fclose(out);
    return path;
  }
};

// Ids follow section-name order, not file order: b is declared first yet gets 2. Names and keys
// are trimmed and matched without regard to case ("[ b ]", "[MAIN]", "  PATH = "), and "[MAIN]"
// configures logger 0 rather than adding a logger.
TEST_F(ConfigTest, SectionsCreateLoggersInNameOrderAndUpdateTheMainLogger) {
  const std::string config = WriteConfig("path=" + dir_ +
                                         "/nowhere\n"  // line 1: no section yet
                                         "# comment\n"
                                         "\n"
                                         "[ b ]\n"
                                         "level=error\n"
                                         "[a]\n"
                                         "  PATH = " +
                                         dir_ +
                                         "/A_Logs  \n"
                                         "display=false\n"
                                         "[MAIN]\n"
                                         "level = WARN\n"
                                         "monthdir=1\n"
                                         "just a line\n"
                                         "[a]\n"
                                         "limit=5\n");
  ASSERT_TRUE(manager_->Config(config.c_str()));
  EXPECT_EQ(manager_->LoggerIdByName("Main"), 0);
  EXPECT_EQ(manager_->LoggerIdByName("a"), 1);
  EXPECT_EQ(manager_->LoggerIdByName("b"), 2);
  EXPECT_EQ(Console(),
            "log4z configure warning: not found current logger name:[] at line:1, key=path, "
            "value=" +
                dir_ +
                "/nowhere\n"
                "log4z configure warning: unresolved line:[just a line] at line:12\n"
                "log4z configure warning: dumplicate logger name:[a] at line:13\n");

  ASSERT_TRUE(manager_->Start());
  // Submit answers true even for a message below the logger's level; the filtering shows only in
  // the files.
  EXPECT_TRUE(manager_->Submit(0, LOG_LEVEL_INFO, "main below warn"));
  EXPECT_TRUE(manager_->Submit(0, LOG_LEVEL_WARN, "main warn"));
  EXPECT_TRUE(manager_->Submit(1, LOG_LEVEL_DEBUG, "a debug"));
  EXPECT_TRUE(manager_->Submit(2, LOG_LEVEL_WARN, "b below error"));
  EXPECT_TRUE(manager_->Submit(2, LOG_LEVEL_ERROR, "b error"));
  ASSERT_TRUE(manager_->Stop());

  // Logger 0 keeps its executable name, moves into month folders and logs from warnings up.
  const std::string main_text = ReadFile(dir_ + "/log/2026_12/lumacast_2026_12_13.log");
  EXPECT_EQ(main_text.find("main below warn"), std::string::npos);
  EXPECT_NE(main_text.find("LOG_WARN main warn"), std::string::npos);
  // Logger a sets no level, so it keeps level 0; the main file records its settings, with a
  // trailing slash added to the path.
  EXPECT_NE(main_text.find(" logger id=1 path=" + dir_ + "/A_Logs/ name=a level=0 display=0"),
            std::string::npos);
  EXPECT_NE(ReadFile(dir_ + "/A_Logs/a_2026_12_13.log").find("a debug"), std::string::npos);
  // b sets no path, so its file lands where LogFile puts a default logger.
  const std::string b_text = ReadFile(LogFile(2026, 12, 13, "b"));
  EXPECT_EQ(b_text.find("below error"), std::string::npos);
  EXPECT_NE(b_text.find("LOG_ERROR b error"), std::string::npos);
  // Logger a has display off: its line is not echoed, b's is.
  EXPECT_EQ(Console().find("a debug"), std::string::npos);
  EXPECT_NE(Console().find("b error"), std::string::npos);
}

// Reload needs an earlier Config and a new Config is refused once one has succeeded. The reload
// applies level=debug to net but keeps its first path, and it adds no logger for the new [unknown]
// section.
TEST_F(ConfigTest, ConfigOnceThenReloadAppliesSettingsButNotThePath) {
  EXPECT_FALSE(manager_->ReloadConfig());
  const std::string config = WriteConfig("[net]\nlevel=error\npath=" + dir_ + "/first\n");
  ASSERT_TRUE(manager_->Config(config.c_str()));
  EXPECT_FALSE(manager_->Config("/other.cfg"));
  EXPECT_EQ(Console(), "log4z configure error: too many too call Config. the old config file=" +
                           config + ", the new config file=/other.cfg\n");

  WriteConfig("[net]\nlevel=debug\npath=" + dir_ + "/second\n[unknown]\nlevel=fatal\n");
  ASSERT_TRUE(manager_->ReloadConfig());
  EXPECT_EQ(manager_->LoggerIdByName("unknown"), -1);
  ASSERT_TRUE(manager_->Start());
  // Id 1 is net, the only section besides the main logger's 0.
  EXPECT_TRUE(manager_->Submit(1, LOG_LEVEL_DEBUG, "debug after reload"));
  ASSERT_TRUE(manager_->Stop());
  EXPECT_NE(ReadFile(dir_ + "/first/net_2026_12_13.log").find("debug after reload"),
            std::string::npos);
  EXPECT_FALSE(FileExists(dir_ + "/second"));
}

// A config file that cannot be opened still counts as configured: Config and ReloadConfig succeed
// with no loggers.
TEST_F(ConfigTest, MissingFileConfiguresNothing) {
  EXPECT_TRUE(manager_->Config((dir_ + "/absent.cfg").c_str()));
  EXPECT_EQ(manager_->ActiveLoggers(), 0);
  EXPECT_TRUE(manager_->ReloadConfig());
}

// Later lines override earlier ones (level=fatal then DEBUG gives 0). display turns off only for
// false or 0, while "no" leaves it on. monthdir turns on for true, 1 or yes. limitsize is taken as
// written, even -1. Unknown keys such as limit leave the default 100.
TEST_F(ConfigTest, ValuesOfEachKey) {
  const struct {
    const char* lines;
    int level;
    bool display;
    bool monthdir;
    int limitsize;
  } cases[] = {
      {"", 0, true, false, 100},
      {"level=fatal\nlevel=DEBUG", 0, true, false, 100},
      {"level=fatal\nlevel=All", 0, true, false, 100},
      {"level=Info", 1, true, false, 100},
      {"level=warn", 2, true, false, 100},
      {"LEVEL=Warning", 2, true, false, 100},
      {"level=error", 3, true, false, 100},
      {"level=alarm", 4, true, false, 100},
      {"level=fatal\nlevel=verbose", 5, true, false, 100},
      {"display=false\nmonthdir=0", 0, false, false, 100},
      {"display=0\nmonthdir=true", 0, false, true, 100},
      {"display=no\nmonthdir=yes", 0, true, true, 100},
      {"limitsize=7", 0, true, false, 7},
      {"limitsize=-1", 0, true, false, -1},
      {"limit=7\nsize=9", 0, true, false, 100},  // keys the parser does not know
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lines);
    const std::string config = WriteConfig(std::string("[x]\n") + c.lines + "\n");
    // The parser is called directly with "/default/" as the path for sections that set none, so no
    // logger manager is involved.
    const auto sections = ParseLog4zConfig(config, "/default/", console_.get());
    ASSERT_EQ(sections.size(), 1u);
    const LoggerConfig& x = sections.at("x");
    EXPECT_EQ(x.path, "/default/");
    EXPECT_EQ(x.level, c.level);
    EXPECT_EQ(x.display, c.display);
    EXPECT_EQ(x.monthdir, c.monthdir);
    EXPECT_EQ(x.limitsize, c.limitsize);
  }
  // None of the cases warns, not even the one with unknown keys.
  EXPECT_EQ(Console(), "");
}

// The default text lists every key commented out, so it sets nothing but the section name.
TEST_F(ConfigTest, DefaultConfigText) {
  EXPECT_STREQ(manager_->DefaultConfigText(),
               "[FileConfig]\n#path=./log/\n#level=DEBUG\n#display=true\n#monthdir=false\n"
               "#limit=100\n");
}

}  // namespace
