/*
 * Loads the Chinese texts for a Chinese locale, and the English texts when that load fails or for
 * any other language; returns whether Chinese loaded.
 */
#include "ui/interface_language.h"

#include <QLocale>
#include <QTranslator>

#include "resources/interface_texts.h"

bool LoadInterfaceTexts(QTranslator* translator, const QLocale& locale) {
  bool chinese_loaded = false;
  if (locale.language() == QLocale::Chinese) {
    chinese_loaded = translator->load(QString::fromLatin1(lumacast::kChineseTextsPath));
  }
  if (!chinese_loaded) {
    // Without English too the windows show their bare keys.
    (void)translator->load(QString::fromLatin1(lumacast::kEnglishTextsPath));
  }
  return chinese_loaded;
}
