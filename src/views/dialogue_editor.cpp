/*
 * Edits a JSON array of dialogue lines through a stack of reusable editor widgets, matched to the
 * array by index. A field change or button click makes an editor look its entry up afresh, write
 * into it and call the owner's commit hook through the list. Data flows the other way when the
 * list refreshes: editors are refilled with their signals blocked, missing ones are built and
 * surplus ones hidden. Each refill or hiding raises a counter in the editor, which lets a late
 * translation notice that it no longer belongs there. The audio slots only show a path and emit
 * requests, apart from copying and dragging it; the editor around them reads and writes the stored
 * path.
 */
#include "views/dialogue_editor.h"

#include "data/crash_guard.h"
#include "data/data_records.h"
#include "data/dialogue_emotions.h"
#include "data/path_utils.h"
#include "generation/widgets/generation_assistants.h"
#include "host/view_host.h"
#include "ui/accessibility.h"
#include "ui/flow_layout.h"
#include "ui/text_fill.h"
#include "ui/ui_theme.h"
#include "ui/user_prompts.h"
#include "views/media_preview.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDrag>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>

namespace cq {

namespace {

QPushButton* small_button(const QString& text, const QString& kind, QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    style_button(button, kind, QStringLiteral("sm"));
    return button;
}

// Gives the field of a line that holds the audio path. Only "en" selects the foreign slot;
// whatever else is passed, "ch" included, falls to the Chinese one.
const char* audio_key(const QString& language)
{
    return language == QLatin1String("en") ? "en_speech_audio_path" : "ch_speech_audio_path";
}

}  // namespace

// --- the audio slot ---------------------------------------------------------------

SpeechAudioControlWidget::SpeechAudioControlWidget(const QString& lang, QWidget* parent)
    : QWidget(parent), language(lang)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    path_label = new QLabel(this);
    // Plain text keeps Qt from reading markup characters in a file name as rich text.
    path_label->setTextFormat(Qt::PlainText);
    path_label->setWordWrap(true);
    path_label->setStyleSheet(QStringLiteral("font-size: 10px; color: #888;"));
    // Mouse events pass through the label to the slot, so a drag of the file can start on the path
    // text as well as on the empty area.
    path_label->setAttribute(Qt::WA_TransparentForMouseEvents);
    layout->addWidget(path_label);

    auto* row = new QHBoxLayout();
    row->setSpacing(6);
    status_label = new QLabel(this);
    status_label->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(status_label);
    row->addStretch(1);
    // Seven buttons in one line would make two slots side by side wider
    // than the shot panel at 1366 px: they wrap when the slot is narrow.
    auto* buttons_box = new QWidget(this);
    auto* buttons = new FlowLayout(buttons_box, 6);
    buttons->setContentsMargins(0, 0, 0, 0);
    row->addWidget(buttons_box);
    play_button = small_button(QStringLiteral("▶ 播放"), QStringLiteral("success"), this);
    select_button = small_button(QStringLiteral("选择"), QStringLiteral("primary"), this);
    delete_button = small_button(QStringLiteral("删除"), QStringLiteral("danger"), this);
    location_button = small_button(QStringLiteral("位置"), QStringLiteral("warning"), this);
    copy_button = small_button(QStringLiteral("复制"), QStringLiteral("gray"), this);
    generate_button = small_button(QStringLiteral("生成音频"), QStringLiteral("success"), this);
    log_button = small_button(QStringLiteral("日志"), QStringLiteral("gray"), this);
    for (QPushButton* b :
         {play_button, select_button, delete_button, location_button, copy_button, generate_button, log_button})
        buttons->addWidget(b);
    layout->addLayout(row);

    connect(play_button, &QPushButton::clicked, this, &SpeechAudioControlWidget::play_requested);
    connect(select_button, &QPushButton::clicked, this, &SpeechAudioControlWidget::select_requested);
    connect(delete_button, &QPushButton::clicked, this, &SpeechAudioControlWidget::delete_requested);
    connect(location_button, &QPushButton::clicked, this, &SpeechAudioControlWidget::open_location_requested);
    connect(generate_button, &QPushButton::clicked, this, &SpeechAudioControlWidget::generate_requested);
    connect(log_button, &QPushButton::clicked, this, &SpeechAudioControlWidget::log_requested);
    // Copying needs nothing but the path on show, so the slot does it alone; the other buttons
    // only emit a request, because the slot does not know which line it belongs to.
    connect(copy_button, &QPushButton::clicked, this, [this] {
        if (!current_path.isEmpty())
            QApplication::clipboard()->setText(current_path);
    });
    // Puts the texts and the enabled buttons into the state for no path before a line fills the
    // slot.
    set_path(QString());
}

// Derives every visible part of the slot from the path, without emitting a signal or touching the
// line. An empty path gives the grey state with only the select, generate and log buttons usable.
// A path whose file is present enables all seven; if the file is gone, only playing is disabled.
void SpeechAudioControlWidget::set_path(const QString& path)
{
    // An empty path is kept empty and not passed to normalize_path, because emptiness is what
    // marks the slot as having no recording.
    current_path = path.isEmpty() ? QString() : normalize_path(path);
    const bool has_path = !current_path.isEmpty();
    const bool exists = has_path && is_file_path_valid(current_path);
    if (!has_path) {
        status_label->setText(QStringLiteral("未生成"));
        status_label->setStyleSheet(QStringLiteral("font-size: 11px; color: #666;"));
    } else if (exists) {
        status_label->setText(QStringLiteral("已生成"));
        status_label->setStyleSheet(QStringLiteral("font-size: 11px; color: #4CAF50;"));
    } else {
        status_label->setText(QStringLiteral("文件缺失"));
        status_label->setStyleSheet(QStringLiteral("font-size: 11px; color: #f44336;"));
    }
    path_label->setText(current_path);
    path_label->setToolTip(has_path ? plain_tooltip(current_path) : QString());
    path_label->setVisible(has_path);
    generate_button->setText(has_path ? QStringLiteral("重新生成") : QStringLiteral("生成音频"));
    play_button->setEnabled(exists);
    // These three depend on the path and not on the file, so the entry of a missing file can still
    // be copied, looked up or removed.
    delete_button->setEnabled(has_path);
    location_button->setEnabled(has_path);
    copy_button->setEnabled(has_path);
}

void SpeechAudioControlWidget::mousePressEvent(QMouseEvent* event)
{
    // The gesture sees the press first, then the event takes its normal course; press, move and
    // release must all reach the same drag_ object for it to follow one drag.
    drag_.press(event);
    QWidget::mousePressEvent(event);
}

void SpeechAudioControlWidget::mouseMoveEvent(QMouseEvent* event)
{
    // The base class gets the move only when the gesture reports that it did not use it. The path
    // is read at this moment, so the drag carries what the slot shows now.
    if (!drag_.move(this, event, current_path))
        QWidget::mouseMoveEvent(event);
}

void SpeechAudioControlWidget::mouseReleaseEvent(QMouseEvent* event)
{
    drag_.release(event);
    QWidget::mouseReleaseEvent(event);
}

// --- one line -----------------------------------------------------------------------

DialogueItemWidget::DialogueItemWidget(int position, const Json& rec, DialogueListWidget* list_widget, QWidget* parent)
    : QWidget(parent), position_(position), list_widget_(list_widget)
{
    // The style rule below selects by this object name, which keeps the border and background off
    // the child widgets. A plain QWidget subclass paints a style sheet background only with the
    // attribute set on the next line.
    setObjectName(QStringLiteral("dialogueItem"));
    setAttribute(Qt::WA_StyledBackground, true);
    setStyleSheet(
        QStringLiteral("#dialogueItem { border: 1px solid #ddd; border-radius: 4px; "
                       "background-color: #fafafa; }"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->setSpacing(6);

    auto* fields = new QHBoxLayout();
    auto* speaker_label = new QLabel(QStringLiteral("说话人:"), this);
    fields->addWidget(speaker_label);
    speaker_edit = new QLineEdit(this);
    name_by_label(speaker_label, speaker_edit);
    speaker_edit->setPlaceholderText(QStringLiteral("说话人"));
    speaker_edit->setMaximumWidth(90);
    fields->addWidget(speaker_edit);
    auto* emotion_label = new QLabel(QStringLiteral("语气:"), this);
    fields->addWidget(emotion_label);
    emotion_combo = new QComboBox(this);
    name_by_label(emotion_label, emotion_combo);
    emotion_combo->setToolTip(QStringLiteral("语气仅对 MiniMax 中文 TTS 生效"));
    // The label is what the user sees, while the value travels as item data; set_field stores the
    // value and show_line finds the item by it.
    for (const DialogueEmotion& e : DIALOGUE_EMOTIONS)
        emotion_combo->addItem(emotion_text(e.label), emotion_text(e.value));
    // 130 px holds the labels in a small system font; a larger one must not
    // cut "流畅（MiniMax）" short.
    emotion_combo->setMaximumWidth(std::max(130, emotion_combo->sizeHint().width()));
    fields->addWidget(emotion_combo);
    auto* type_label = new QLabel(QStringLiteral("类型:"), this);
    fields->addWidget(type_label);
    type_edit = new QLineEdit(this);
    name_by_label(type_label, type_edit);
    type_edit->setPlaceholderText(QStringLiteral("类型"));
    type_edit->setMaximumWidth(90);
    fields->addWidget(type_edit);
    fields->addStretch(1);
    layout->addLayout(fields);

    auto* ch_label = new QLabel(QStringLiteral("中文台词:"), this);
    layout->addWidget(ch_label);
    ch_edit = new QPlainTextEdit(this);
    ch_edit->setPlaceholderText(QStringLiteral("中文台词"));
    ch_edit->setMaximumHeight(40);
    name_by_label(ch_label, ch_edit);
    layout->addWidget(ch_edit);

    auto* en_row = new QHBoxLayout();
    auto* en_label = new QLabel(QStringLiteral("外语台词:"), this);
    en_row->addWidget(en_label);
    translate_button = small_button(QStringLiteral("翻译台词"), QStringLiteral("primary"), this);
    translate_button->setToolTip(QStringLiteral("调用大语言模型，把中文台词翻译成外语台词（朗读时长与中文一致）"));
    en_row->addWidget(translate_button);
    en_row->addStretch(1);
    layout->addLayout(en_row);
    en_edit = new QPlainTextEdit(this);
    en_edit->setPlaceholderText(QStringLiteral("外语台词"));
    en_edit->setMaximumHeight(40);
    name_by_label(en_label, en_edit);
    // One-line boxes: Tab moves on instead of typing a tab into the line.
    for (QPlainTextEdit* box : {ch_edit, en_edit})
        box->setTabChangesFocus(true);
    layout->addWidget(en_edit);

    layout->addWidget(new QLabel(QStringLiteral("中文台词音频:"), this));
    ch_audio = new SpeechAudioControlWidget(QStringLiteral("ch"), this);
    layout->addWidget(ch_audio);
    layout->addWidget(new QLabel(QStringLiteral("外语台词音频:"), this));
    en_audio = new SpeechAudioControlWidget(QStringLiteral("en"), this);
    layout->addWidget(en_audio);

    auto* actions = new QHBoxLayout();
    copy_button = new QPushButton(QStringLiteral("复制"), this);
    style_button(copy_button, QStringLiteral("primary"));
    cut_button = new QPushButton(QStringLiteral("剪切"), this);
    style_button(cut_button, QStringLiteral("warning"));
    delete_button = new QPushButton(QStringLiteral("删除"), this);
    style_button(delete_button, QStringLiteral("danger"));
    actions->addWidget(copy_button);
    actions->addWidget(cut_button);
    actions->addWidget(delete_button);
    actions->addStretch(1);
    layout->addLayout(actions);

    // Wraps a handler in guarded_call under the name of the action. It suits slots that ignore the
    // signal's arguments; the line edits and the combo box take an argument and call guarded_call
    // themselves.
    const auto on = [this](const QString& where, std::function<void()> work) {
        return [where, work = std::move(work)] { guarded_call(where, work); };
    };
    connect(speaker_edit, &QLineEdit::textChanged, this, [this](const QString& text) {
        guarded_call(QStringLiteral("修改说话人"), [&] { set_field("speaker", text); });
    });
    connect(type_edit, &QLineEdit::textChanged, this, [this](const QString& text) {
        guarded_call(QStringLiteral("修改类型"), [&] { set_field("type", text); });
    });
    // The index is ignored and the item data read instead, so the order of the emotions may change
    // without altering what is stored.
    connect(emotion_combo, QOverload<int>::of(&QComboBox::currentIndexChanged), this, [this](int) {
        guarded_call(QStringLiteral("修改语气"),
                     [&] { set_field("emotion", emotion_combo->currentData().toString()); });
    });
    connect(ch_edit, &QPlainTextEdit::textChanged, this,
            on(QStringLiteral("修改中文台词"), [this] { set_field("ch_speech", ch_edit->toPlainText()); }));
    connect(en_edit, &QPlainTextEdit::textChanged, this,
            on(QStringLiteral("修改外语台词"), [this] { set_field("en_speech", en_edit->toPlainText()); }));
    connect(translate_button, &QPushButton::clicked, this, on(QStringLiteral("翻译台词"), [this] { on_translate(); }));
    connect(copy_button, &QPushButton::clicked, this, on(QStringLiteral("复制对话"), [this] { on_copy(); }));
    connect(cut_button, &QPushButton::clicked, this, on(QStringLiteral("剪切对话"), [this] { on_cut(); }));
    connect(delete_button, &QPushButton::clicked, this, on(QStringLiteral("删除对话"), [this] { on_delete(); }));
    // Both slots share the same handlers and differ only in the language, which is captured by
    // value since the handlers run long after this loop.
    for (SpeechAudioControlWidget* slot : {ch_audio, en_audio}) {
        const QString lang = slot->language;
        connect(slot, &SpeechAudioControlWidget::generate_requested, this,
                on(QStringLiteral("生成台词音频"), [this, lang] { on_audio_generate(lang); }));
        connect(slot, &SpeechAudioControlWidget::select_requested, this,
                on(QStringLiteral("选择台词音频"), [this, lang] { on_audio_select(lang); }));
        connect(slot, &SpeechAudioControlWidget::delete_requested, this,
                on(QStringLiteral("删除台词音频"), [this, lang] { on_audio_delete(lang); }));
        connect(slot, &SpeechAudioControlWidget::play_requested, this,
                on(QStringLiteral("播放台词音频"), [this, lang] { on_audio_play(lang); }));
        connect(slot, &SpeechAudioControlWidget::open_location_requested, this,
                on(QStringLiteral("打开音频位置"), [this, lang] { on_audio_open_location(lang); }));
        connect(slot, &SpeechAudioControlWidget::log_requested, this, on(QStringLiteral("音频日志"), [this, lang] {
                    if (ViewHost* h = host())
                        h->show_audio_api_log_viewer(lang);
                }));
    }
    // Filled last, when all fields exist. The connections are already live by then, but show_line
    // blocks the signals, so building an editor commits nothing.
    show_line(position, rec);
}

// Raising the counter makes the check in on_translate fail for a request started before the editor
// was hidden. The fields keep their old text until show_line fills them again.
void DialogueItemWidget::retire()
{
    ++binding_;
    hide();
}

// Binds the editor to an index and fills it from the record. The counter goes up even for the same
// line, so each refresh of the list, for instance after adding a line, also drops translations
// still under way in the editors it refills.
void DialogueItemWidget::show_line(int position, const Json& rec)
{
    position_ = position;
    ++binding_;
    // An entry that is not an object is shown as an empty line. Edits to it go nowhere, because
    // record() refuses such an entry too.
    const Json line = rec.is_object() ? rec : Json::object();
    // Filling the fields writes nothing; only the user's changes do.
    const QSignalBlocker block_speaker(speaker_edit);
    const QSignalBlocker block_type(type_edit);
    const QSignalBlocker block_emotion(emotion_combo);
    const QSignalBlocker block_ch(ch_edit);
    const QSignalBlocker block_en(en_edit);
    fill_text(speaker_edit, json_str(line, "speaker"));
    fill_text(type_edit, json_str(line, "type"));
    // An empty emotion selects "fluent", and a value the combo box does not know gives -1 from
    // findData and falls back to the first item. This affects the display only: the record keeps
    // its own value until the user picks another.
    const QString emotion = trim_unicode(json_str(line, "emotion"));
    const int found = emotion_combo->findData(emotion.isEmpty() ? QStringLiteral("fluent") : emotion);
    emotion_combo->setCurrentIndex(found >= 0 ? found : 0);
    fill_text(ch_edit, json_str(line, "ch_speech"));
    fill_text(en_edit, json_str(line, "en_speech"));
    ch_audio->set_path(json_str(line, "ch_speech_audio_path"));
    en_audio->set_path(json_str(line, "en_speech_audio_path"));
}

// Looks the line up through the live list on each call and gives nullptr when the list widget, the
// entry or its object form is missing. The pointer goes into the array itself, so use it at once
// and do not keep it across a change to the list.
Json* DialogueItemWidget::record() const
{
    Json* line = list_widget_ ? list_widget_->entry(position_) : nullptr;
    return line && line->is_object() ? line : nullptr;
}

ViewHost* DialogueItemWidget::host() const
{
    // The list widget is held by a QPointer, which turns null when it is destroyed; the hooks are
    // read anew each time so that a rebind takes effect at once.
    return list_widget_ ? list_widget_->hooks().host : nullptr;
}

// Writes one field and commits, or drops the edit if the line is gone. It runs on every
// textChanged, so typing "abc" letter by letter calls the commit hook three times.
void DialogueItemWidget::set_field(const char* key, const QString& value)
{
    Json* line = record();
    if (!line)
        return;
    (*line)[key] = ss(value);
    list_widget_->save_data();
}

QString DialogueItemWidget::audio_path(const QString& language) const
{
    const Json* line = record();
    return line ? json_str(*line, audio_key(language)) : QString();
}

// Stores the path and shows it in the matching slot. An empty path leaves the key in the line with
// an empty value, which set_path shows as not generated.
void DialogueItemWidget::record_audio_path(const QString& language, const QString& path)
{
    Json* line = record();
    if (!line)
        return;
    // Normalized before storing, so the line and the slot hold the same form of the path.
    const QString stored = path.isEmpty() ? QString() : normalize_path(path);
    (*line)[audio_key(language)] = ss(stored);
    (language == QLatin1String("en") ? en_audio : ch_audio)->set_path(stored);
    list_widget_->save_data();
}

void DialogueItemWidget::on_translate()
{
    // The text comes from the field and not from the record; a line of nothing but whitespace
    // counts as empty.
    const QString chinese = trim_unicode(ch_edit->toPlainText());
    UserPrompts& prompts = prompts_or_widgets(host() ? &host()->prompts() : nullptr);
    if (chinese.isEmpty()) {
        prompts.information(this, QStringLiteral("提示"), QStringLiteral("中文台词为空，无法翻译"));
        return;
    }
    // The owner's translator goes first; the program's shared one serves when the list is gone or
    // the hook is null.
    std::shared_ptr<GenerationAssistants> assistants =
        list_widget_ && list_widget_->hooks().assistants ? list_widget_->hooks().assistants : generation_assistants();
    // The callback may run after this editor is destroyed or shows another line: the QPointer
    // covers the first case, the counter copied now the second. If it is 3 at the start and a
    // refresh makes it 4, the answer is dropped. An accepted text is set with signals on, so it is
    // stored and committed through the en_speech handler just as if the user had typed it.
    QPointer<DialogueItemWidget> self(this);
    try {
        assistants->translate_dialogue_with_dialog(
            this, chinese, trim_unicode(speaker_edit->text()), emotion_combo->currentData().toString(),
            trim_unicode(type_edit->text()), trim_unicode(en_edit->toPlainText()),
            [self, binding = binding_](const std::optional<QString>& text) {
                // A translation that comes back after the editor was rebuilt
                // or shows another line belongs to nothing on show: dropped.
                if (self && self->binding_ == binding && text && !text->isEmpty())
                    self->en_edit->setPlainText(*text);
            });
    } catch (const std::exception& e) {
        // Reports only what is thrown while the call above is running; a callback that comes later
        // is no longer inside this try block.
        prompts.error(this, QStringLiteral("翻译失败"),
                      QStringLiteral("打开翻译对话框时出错：\n") + QString::fromUtf8(e.what()));
    }
}

// Puts a copy of the whole line, audio paths included, on the owner's clipboard; later edits of
// the line do not change what will be pasted.
void DialogueItemWidget::on_copy()
{
    ViewHost* h = host();
    const Json* line = record();
    if (!h || !line)
        return;
    if (std::optional<Json>* clipboard = list_widget_->hooks().clipboard)
        *clipboard = Json(*line);
    h->show_status(QStringLiteral("已复制对话"), 0);
}

void DialogueItemWidget::on_cut()
{
    ViewHost* h = host();
    const Json* line = record();
    std::optional<Json>* clipboard = list_widget_ ? list_widget_->hooks().clipboard : nullptr;
    // The copy has to come before on_delete, which erases the entry that line points to.
    if (h && line && clipboard)
        *clipboard = Json(*line);
    on_delete();
}

// Removes the entry, not this widget: afterwards the editor shows the line that moved up into its
// place, or is hidden if there is none.
void DialogueItemWidget::on_delete()
{
    if (list_widget_)
        list_widget_->remove_dialogue(this);
}

void DialogueItemWidget::on_audio_generate(const QString& language)
{
    ViewHost* h = host();
    if (!h || !record())
        return;
    // The owner gets the index and not the record, so it has to find the line in its own list.
    // Without the hook the user is told that the function is not available.
    if (list_widget_->hooks().generate_dialogue_audio)
        list_widget_->hooks().generate_dialogue_audio(position_, language);
    else
        h->show_not_available(QStringLiteral("语音生成"));
}

void DialogueItemWidget::on_audio_select(const QString& language)
{
    ViewHost* h = host();
    if (!h || !record())
        return;
    // Without the hook the start folder is left empty and the choice falls to the file dialog.
    const QString start =
        list_widget_->hooks().audio_default_dir ? list_widget_->hooks().audio_default_dir() : QString();
    const QString file = h->prompts().open_file_name(
        this, language == QLatin1String("en") ? QStringLiteral("选择外语台词音频") : QStringLiteral("选择中文台词音频"),
        start, QStringLiteral("音频文件 (*.mp3 *.wav *.m4a);;所有文件 (*.*)"));
    // An empty answer leaves the recorded path as it was. The pointer from the check above is not
    // held across the dialog; record_audio_path looks the line up again.
    if (!file.isEmpty())
        record_audio_path(language, file);
}

// Clears only the path stored in the line after a confirmation; the audio file stays on disk. With
// no path recorded it returns without asking.
void DialogueItemWidget::on_audio_delete(const QString& language)
{
    ViewHost* h = host();
    if (!h || audio_path(language).isEmpty())
        return;
    const QString text = language == QLatin1String("en") ? QStringLiteral("确定要删除已记录的外语台词音频路径吗？")
                                                         : QStringLiteral("确定要删除已记录的中文台词音频路径吗？");
    if (h->prompts().ask_yes_no(this, QStringLiteral("确认删除"), text))
        record_audio_path(language, QString());
}

void DialogueItemWidget::on_audio_play(const QString& language)
{
    ViewHost* h = host();
    const QString path = audio_path(language);
    if (!h || path.isEmpty())
        return;
    // Checked again at the click, because the play button's state dates from the last set_path and
    // the file may have disappeared since.
    if (!is_file_path_valid(path)) {
        h->prompts().warning(this, QStringLiteral("提示"), QStringLiteral("音频文件不存在或无效"));
        return;
    }
    // The player is opened on the host's widget and not on this editor, which may be refilled or
    // hidden at any refresh.
    open_audio_player(h->host_widget(), path, &h->dialog_manager());
}

void DialogueItemWidget::on_audio_open_location(const QString& language)
{
    const QString path = audio_path(language);
    if (!host() || path.isEmpty())
        return;
    if (list_widget_->hooks().open_location)
        list_widget_->hooks().open_location(path);
    else
        open_file_location(path);
}

// --- the list -------------------------------------------------------------------------

DialogueListWidget::DialogueListWidget(DialogueHooks hooks, QWidget* parent) : QWidget(parent), hooks_(std::move(hooks))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    auto* header = new QHBoxLayout();
    auto* title = new QLabel(QStringLiteral("对话"), this);
    title->setStyleSheet(
        QStringLiteral("font-weight: bold; font-size: 13px; color: #333; border-bottom: 1px solid #ddd;"));
    header->addWidget(title);
    header->addStretch(1);
    add_button = small_button(QStringLiteral("+"), QStringLiteral("success"), this);
    add_button->setAccessibleName(QStringLiteral("添加对话"));
    paste_button = small_button(QStringLiteral("粘贴"), QStringLiteral("primary"), this);
    clear_button = small_button(QStringLiteral("清空"), QStringLiteral("warning"), this);
    header->addWidget(add_button);
    header->addWidget(paste_button);
    header->addWidget(clear_button);
    layout->addLayout(header);
    items_layout_ = new QVBoxLayout();
    items_layout_->setContentsMargins(0, 0, 0, 0);
    items_layout_->setSpacing(8);
    // The stretch stays the last item of the layout and holds the editors at the top. Editors are
    // inserted before it, so an editor's index in the layout equals its index in items_.
    items_layout_->addStretch(1);
    layout->addLayout(items_layout_);

    connect(add_button, &QPushButton::clicked, this, guarded(QStringLiteral("新增对话"), [this] { add_dialogue(); }));
    connect(paste_button, &QPushButton::clicked, this,
            guarded(QStringLiteral("粘贴对话"), [this] { paste_dialogue(); }));
    connect(clear_button, &QPushButton::clicked, this,
            guarded(QStringLiteral("清空对话"), [this] { clear_dialogues(); }));
    // Shows the lines already present; hooks_ was set in the initializer list, so the list can be
    // asked here.
    update_display();
}

// Asks with create set to false, so merely looking never adds a list to the shot. A missing list,
// a value that is not an array and an index outside it all give nullptr, which callers take as the
// line being gone.
Json* DialogueListWidget::entry(int position) const
{
    Json* list = hooks_.list ? hooks_.list(false) : nullptr;
    if (!list || !list->is_array() || position < 0 || position >= static_cast<int>(list->size()))
        return nullptr;
    return &(*list)[static_cast<size_t>(position)];
}

// Matches the editors to the list by index and can be called at any time, as it only reads the
// data. Suppose five editors exist and three are shown: with four lines, editors 0 to 3 are
// refilled, number 3 is made visible and number 4 stays untouched; with one line, editor 0 is
// refilled and 1 and 2 are retired.
void DialogueListWidget::update_display()
{
    const Json* list = hooks_.list ? hooks_.list(false) : nullptr;
    const int count = list && list->is_array() ? static_cast<int>(list->size()) : 0;
    // The editors take the lines in order (building one costs more than
    // filling it); those beyond the lines are hidden, kept for the next shot
    // with more lines.
    for (int i = 0; i < items_.size(); ++i) {
        if (i < count) {
            items_[i]->show_line(i, (*list)[static_cast<size_t>(i)]);
            // Until the end of the function shown_ still holds the previous count, so just the
            // editors that were hidden are shown, and below just the visible ones are retired.
            if (i >= shown_)
                items_[i]->show();
        } else if (i < shown_) {
            items_[i]->retire();
        }
    }
    // Reached only when there are more lines than editors. The constructor fills the new editor,
    // so no separate show_line is needed.
    for (int i = items_.size(); i < count; ++i) {
        auto* item = new DialogueItemWidget(i, (*list)[static_cast<size_t>(i)], this, this);
        // Before the stretch that closes the list.
        items_layout_->insertWidget(i, item);
        items_.append(item);
    }
    // Set last, since the loop above compares against the old count; items() and remove_dialogue
    // rely on it from here on.
    shown_ = count;
}

// The count is a total that includes the editors on show, and the target only grows, so a smaller
// request changes nothing. With two editors and a target of four, two turns of the event loop
// build one each and a third finds the target met and stops.
void DialogueListWidget::keep_spare_editors(int count)
{
    spare_target_ = std::max(spare_target_, count);
    // At most one timer is pending; a request made meanwhile only raises the target, which the
    // waiting turn reads when it runs.
    if (spare_pending_)
        return;
    spare_pending_ = true;
    // One editor per turn of the event loop: a click that comes meanwhile is
    // answered after one editor at most.
    QTimer::singleShot(0, this, guarded(QStringLiteral("预备对话编辑器"), [this] {
                           // Cleared before the work so that the call at the end can schedule the
                           // next turn, and so that a failure while building does not block later
                           // requests.
                           spare_pending_ = false;
                           if (items_.size() >= spare_target_)
                               return;
                           auto* item = new DialogueItemWidget(items_.size(), Json::object(), this, this);
                           // Hidden before it enters the layout, so the empty editor never
                           // appears. As shown_ is not changed, items() leaves it out until
                           // update_display gives it a line.
                           item->retire();
                           // Its style is worked out now, not when a shot first shows it.
                           item->ensurePolished();
                           for (QWidget* child : item->findChildren<QWidget*>())
                               child->ensurePolished();
                           items_layout_->insertWidget(items_.size(), item);
                           items_.append(item);
                           keep_spare_editors(spare_target_);
                       }));
}

// The new hooks must be in place before the refresh, which reads the list through them. Nothing is
// committed; edits made from now on go to the new list.
void DialogueListWidget::rebind(DialogueHooks hooks)
{
    hooks_ = std::move(hooks);
    update_display();
}

// Asks for the list with create set to true, as a shot without lines may not have one yet. The
// editors are refreshed before the commit hook runs, so they already match the data if the owner
// looks at them.
void DialogueListWidget::add_dialogue()
{
    Json* list = hooks_.list ? hooks_.list(true) : nullptr;
    if (!list || !list->is_array())
        return;
    list->push_back(new_dialogue_line());
    update_display();
    save_data();
}

void DialogueListWidget::paste_dialogue()
{
    // The clipboard is checked on two levels: the hook may be unset, or it may point to an
    // optional that holds nothing.
    if (!hooks_.host || !hooks_.clipboard || !*hooks_.clipboard)
        return;
    Json* list = hooks_.list ? hooks_.list(true) : nullptr;
    if (!list || !list->is_array())
        return;
    // Appends a copy and leaves the clipboard filled, so the same line can be pasted again. The
    // copy keeps its audio paths and therefore refers to the same files as the original.
    list->push_back(Json(**hooks_.clipboard));
    update_display();
    save_data();
    hooks_.host->show_status(QStringLiteral("已粘贴对话"), 0);
}

// Empties the array in place and hides all editors. It does not ask for a list to be created,
// since without one there is nothing to clear.
void DialogueListWidget::clear_dialogues()
{
    Json* list = hooks_.list ? hooks_.list(false) : nullptr;
    if (!list || !list->is_array())
        return;
    *list = Json::array();
    update_display();
    save_data();
}

void DialogueListWidget::remove_dialogue(DialogueItemWidget* editor)
{
    Json* list = hooks_.list ? hooks_.list(false) : nullptr;
    if (!list || !list->is_array())
        return;
    // Searches only the editors on show, so a spare one gives -1. The check against the list size
    // covers a list that became shorter since the last refresh.
    const int position = items().indexOf(editor);
    if (position >= 0 && position < static_cast<int>(list->size()))
        list->erase(list->begin() + position);
    update_display();
    save_data();
}

// Tells the owner that the list has changed. The data is already written by then, so call it after
// the change; without a commit hook the change simply stays in the list.
void DialogueListWidget::save_data()
{
    if (hooks_.commit)
        hooks_.commit();
}

}  // namespace cq
