// One screenplay panel: the read-only text of the project's screenplay with
// the passages of the selection highlighted over it (the text itself is
// never changed) and centred in view. The storyboard page's panel also has
// the match indicator and ◀/▶ to step through several matches; its scroll
// comes 50 ms after a shot is shown (the text must finish its layout) and is
// dropped when another shot is shown by then. The scene page's panel scrolls
// at once. What to highlight is decided by the window (script_matching.h).
#pragma once

#include "workspace/script_matching.h"

#include <QWidget>

#include <optional>
#include <utility>

class QLabel;
class QPushButton;
class QTextEdit;
class QTimer;

namespace cq {

class ScreenplayPanel : public QWidget {
    Q_OBJECT
public:
    ScreenplayPanel(bool with_match_controls, int font_size_px, QWidget* parent = nullptr);

    // Shows a screenplay (HTML for a rendered Markdown file, else plain text)
    // and forgets the ranges of the text shown before.
    void set_content(const QString& shown, bool rich);
    // The text shown, and its form for the tolerant search; both are kept
    // until the text changes, as a passage is looked up at every selection.
    const QString& plain_text() const;
    const NormalizedText& normalized_text() const;

    // Highlights `ranges` (longest first) and scrolls to the first of them.
    // `shot_index` >= 0: the scroll waits 50 ms and is dropped when another
    // shot is shown meanwhile (`shown_shot` answers which one is shown).
    void show_matches(const ScriptRanges& ranges, int shot_index = -1);
    void clear_matches();
    // ◀ (-1) and ▶ (+1): the previous or next match, wrapping around.
    void jump_match(int step);

    void set_shown_shot_provider(std::function<int()> shown_shot) { shown_shot_ = std::move(shown_shot); }

    QTextEdit* text_edit() const { return edit_; }
    QLabel* match_label() const { return match_label_; }
    QPushButton* prev_button() const { return prev_button_; }
    QPushButton* next_button() const { return next_button_; }
    QTimer* scroll_timer() const { return scroll_timer_; }
    const ScriptRanges& match_positions() const { return matches_; }
    int match_index() const { return match_index_; }

private:
    void forget_text();
    void update_indicator();
    void on_scroll_timeout();
    void center_on(int position);

    QTextEdit* edit_ = nullptr;
    QLabel* match_label_ = nullptr;
    QPushButton* prev_button_ = nullptr;
    QPushButton* next_button_ = nullptr;
    QTimer* scroll_timer_ = nullptr;
    ScriptRanges matches_;
    int match_index_ = 0;
    // (position, shot index) of the scroll waiting for the timer.
    std::optional<std::pair<int, int>> pending_scroll_;
    std::function<int()> shown_shot_;
    mutable std::optional<QString> plain_text_;
    mutable std::optional<NormalizedText> normalized_text_;
};

}  // namespace cq
