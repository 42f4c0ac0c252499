// The speaking emotions of a dialogue line: the value stored in a line's
// `emotion` and sent to the speech service, and the label the dialogue
// editor shows, in the editor's order. An empty `emotion` reads as "fluent".
#pragma once

#include <array>
#include <string_view>

namespace cq {

struct DialogueEmotion {
    std::string_view value;
    std::string_view label;  // UTF-8
};

inline constexpr std::array<DialogueEmotion, 8> DIALOGUE_EMOTIONS = {{
    {"happy", "开心（MiniMax）"},
    {"sad", "悲伤（MiniMax）"},
    {"angry", "愤怒（MiniMax）"},
    {"fearful", "恐惧（MiniMax）"},
    {"disgusted", "厌恶（MiniMax）"},
    {"surprised", "惊讶（MiniMax）"},
    {"calm", "平静（MiniMax）"},
    {"fluent", "流畅（MiniMax）"},
}};

}  // namespace cq
