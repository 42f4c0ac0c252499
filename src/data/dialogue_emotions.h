// The speaking emotions of a dialogue line: the value stored in a line's
// `emotion` and sent to the speech service, the Chinese name a shot card
// shows, and the label the dialogue editor offers (the name and the speech
// provider that honours it), in the editor's order. An empty `emotion`
// reads as "fluent" in the editor.
#pragma once

#include "data/json_values.h"

#include <QString>

#include <array>
#include <string_view>

namespace cq {

struct DialogueEmotion {
    std::string_view value;
    std::string_view name;   // UTF-8
    std::string_view label;  // UTF-8
};

inline constexpr std::array<DialogueEmotion, 8> DIALOGUE_EMOTIONS = {{
    {"happy", "开心", "开心（MiniMax）"},
    {"sad", "悲伤", "悲伤（MiniMax）"},
    {"angry", "愤怒", "愤怒（MiniMax）"},
    {"fearful", "恐惧", "恐惧（MiniMax）"},
    {"disgusted", "厌恶", "厌恶（MiniMax）"},
    {"surprised", "惊讶", "惊讶（MiniMax）"},
    {"calm", "平静", "平静（MiniMax）"},
    {"fluent", "流畅", "流畅（MiniMax）"},
}};

inline QString emotion_text(std::string_view utf8)
{
    return QString::fromUtf8(utf8.data(), static_cast<int>(utf8.size()));
}

// The Chinese name of a stored emotion (blanks around it ignored; a blank
// one names nothing); an emotion outside the table, such as the free text
// of an imported line, is given back as stored.
inline QString emotion_name(const QString& value)
{
    const QString key = trim_unicode(value);
    if (key.isEmpty())
        return QString();
    for (const DialogueEmotion& e : DIALOGUE_EMOTIONS) {
        if (key == QLatin1String(e.value.data(), static_cast<int>(e.value.size())))
            return emotion_text(e.name);
    }
    return value;
}

}  // namespace cq
