// What the dialogue translator says to its LLM, and its languages.
//  - `TRANSLATE_LANGUAGES`: the fourteen target languages in combo order,
//    each with its shown text and the instruction put into the prompt;
//  - the system message (reading time first: the translation, read aloud,
//    must take about as long as the Chinese line) and the user message;
//  - the small painted flag of each language.
// The reply is taken whole as the translation. Pure functions.
#pragma once

#include <QImage>
#include <QString>

#include <vector>

namespace cq::dialogue_translator {

struct TranslateLanguage {
    QString code;
    QString display;      // shown in the combo and recorded as the target
    QString instruction;  // inserted into the system message
};

const std::vector<TranslateLanguage>& TRANSLATE_LANGUAGES();
inline const QString DEFAULT_TARGET_LANG = QStringLiteral("en-US");

// The second or third column of a code's row; the code itself for a code
// not in the table.
QString get_language_display(const QString& code);
QString get_language_instruction(const QString& code);
// The row of a code, or 0 (the first) for a code not in the table.
int language_row(const QString& code);

QString build_translate_system_prompt(const QString& lang_instruction, const QString& speaker = QString(),
                                      const QString& emotion = QString(), const QString& dialogue_type = QString());
// The user message: the fixed request, then the Chinese text as given.
QString build_translate_user_prompt(const QString& chinese_text);

// The flag of a language on a transparent 28 x 18 canvas, framed; grey for
// a code not in the table.
inline constexpr int FLAG_WIDTH = 28;
inline constexpr int FLAG_HEIGHT = 18;
QImage draw_flag(const QString& code);

}  // namespace cq::dialogue_translator
